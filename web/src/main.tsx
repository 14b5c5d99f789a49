import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { PageShell } from './app/PageShell';
import './app/shell.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PageShell />
  </StrictMode>,
);
