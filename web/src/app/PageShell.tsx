import { useEffect, useState } from 'react';

/** The first frame of every window until the real views arrive: it proves the page runs. */
export function PageShell() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    setReady(true);
  }, []);
  return (
    <main className="page-shell" data-ready={ready ? 'true' : 'false'}>
      <h1 className="page-shell__title">Tessellon</h1>
      <p className="page-shell__lead">Name a topic and learn it, one lesson at a time.</p>
    </main>
  );
}
