// Photographs and pictures in lessons. The picture look-ups and generation are not part
// of this build yet, so each figure says plainly that nothing could be shown, as it
// does when they find nothing.

import { photoSearchTerm } from './lesson_blocks';

export function PhotoFigure({ term, caption }: { term: string; caption: string; topic?: string }) {
  return (
    <figure className="lesson-diagram is-fallback">
      <p className="lesson-diagram-note">No photograph in the picture library yet for:</p>
      <p className="lesson-photo-missing">{caption || photoSearchTerm(term, caption)}</p>
    </figure>
  );
}

export function GeneratedPictureFigure({ description, caption }: { description: string; context?: string; caption?: string }) {
  return (
    <figure className="lesson-diagram is-fallback">
      <p className="lesson-diagram-note">This picture couldn't be made right now. What it was meant to show:</p>
      <p className="lesson-photo-missing">{caption || description}</p>
    </figure>
  );
}
