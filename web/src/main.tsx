import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { PageShell } from './app/PageShell';
import { provide_export_helpers } from './export/export_helpers';
import { ask_structural_json } from './generation/short_generation';
import { renderMermaidForPrint } from './learning/mermaid_render';
import './styles/index.css';

// End-to-end tests reach the page through its test entry, which only an --automation start loads.
if (window.__TESSELLON_AUTOMATION__ === true) void import('./generation/test_entry').then((m) => m.install_test_entry());
if (window.__TESSELLON_AUTOMATION__ === true) void import('./learning/testing/view_fixture').then((m) => m.install_view_fixture());
if (window.__TESSELLON_AUTOMATION__ === true) void import('./learning/testing/main_views_fixture').then((m) => m.install_main_views_fixture());
if (window.__TESSELLON_AUTOMATION__ === true) void import('./learning/testing/study_cards_fixture').then((m) => m.install_study_cards_fixture());
if (window.__TESSELLON_AUTOMATION__ === true) void import('./settings/testing/settings_fixture').then((m) => m.install_settings_fixture());

if (window.__TESSELLON_AUTOMATION__ === true) void import('./learning/testing/lesson_tools_entry').then((m) => m.install_lesson_tools_entry());
if (window.__TESSELLON_AUTOMATION__ === true) void import('./learning/testing/surfaces_fixture').then((m) => m.install_surfaces_fixture());
if (window.__TESSELLON_AUTOMATION__ === true) void import('./learning/testing/study_panel_fixture').then((m) => m.install_study_panel_fixture());

provide_export_helpers({ render_mermaid_for_print: renderMermaidForPrint, ask_structural_json });

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PageShell />
  </StrictMode>,
);
