import { ErrorBoundary } from './ErrorBoundary';
import { MainWindow } from './MainWindow';
import { Lightbox } from '../pictures/views/Lightbox';
import { StudyWindowFrame } from './StudyWindowFrame';
import { WindowTitleBar } from './WindowTitleBar';
import { SaveProblems } from './SaveProblems';
import { current_window_mode } from '../model/window_mode';
import { WorkspaceWindowFrame } from './WorkspaceWindowFrame';

/** The root of every window: the title bar, then the application the window's mode names. */
export function PageShell() {
  const mode = current_window_mode();
  return (
    <ErrorBoundary>
      <WindowTitleBar mode={mode} />
      <SaveProblems learning={mode === 'main'} />
      {mode === 'workspace' ? (
        <WorkspaceWindowFrame />
      ) : mode === 'study' ? (
        <StudyWindowFrame />
      ) : (
        <>
          <MainWindow />
          <Lightbox />
        </>
      )}
    </ErrorBoundary>
  );
}
