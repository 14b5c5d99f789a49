import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  failed: boolean;
  details: string;
  copied: boolean;
}

/** Name, message and component trace of a rendering failure, for the learner to copy. */
export function crash_details(error: unknown, component_stack: string | null | undefined): string {
  const name = error instanceof Error ? error.name : 'Error';
  const message = error instanceof Error ? error.message : String(error);
  return `${name}: ${message}\n${component_stack ?? ''}`.trim();
}

/** Shows a recovery page when rendering fails anywhere below it; nothing is sent anywhere. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false, details: '', copied: false };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Tessellon crashed:', error);
    this.setState({ details: crash_details(error, info.componentStack) });
  }

  private copy = (): void => {
    navigator.clipboard?.writeText(this.state.details).then(
      () => this.setState({ copied: true }),
      () => {},
    );
  };

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <main className="error-boundary" role="alert">
        <h1 className="app-title">Something went wrong.</h1>
        <p className="app-muted">
          Tessellon hit an unexpected error and could not keep rendering. Your workspace data on disk has not been
          touched — reloading should recover it. Nothing about this error is sent anywhere; copy the details yourself if
          you want to report it.
        </p>
        <div className="setup-inline-actions">
          <button type="button" className="app-btn app-btn-primary" onClick={() => window.location.reload()}>
            Reload
          </button>
          {this.state.details && (
            <button type="button" className="app-btn" onClick={this.copy}>
              {this.state.copied ? 'Copied' : 'Copy error details'}
            </button>
          )}
        </div>
      </main>
    );
  }
}
