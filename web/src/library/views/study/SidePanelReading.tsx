/** The reading room: a set text opened beside the draft, leafed through page by page, with passages quoted from it. */
import { useEffect, useState } from 'react';
import { in_desktop_shell } from '../../../host';
import { listManuals, readManualPageImage, type Manual, type ManualPage } from '../../manuals';
import { open_set_text, page_position_text, quote_preview, TEXT_NOT_OPENED } from '../../study/set_texts';

export const NO_SET_TEXTS = 'No texts yet. Add a PDF in the learning app under Settings → Reference Manuals, and it will appear here.';
export const BLANK_PAGE = 'No text could be read from this page. It may be a scan without a text layer — turn on the page image to read it.';

interface Props {
  /** Adds the page as a source. */
  on_add: (manual: Manual, page: number) => void;
  /** Adds the page as a source and quotes the passage into the draft with its citation. */
  on_quote: (manual: Manual, page: number, passage: string) => void;
}

function PageImage({ manual, page }: { manual: Manual; page: number }) {
  const [url, set_url] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    set_url(undefined);
    void readManualPageImage(manual.id, page).then((found) => live && set_url(found));
    return () => {
      live = false;
    };
  }, [manual.id, page]);
  if (url === undefined) return <p className="study-side-note">Loading the page…</p>;
  // A page image that cannot be read is simply not shown.
  if (url === null) return null;
  return <img className="study-reading-image" src={url} alt={`Page ${page}`} />;
}

function OpenText({ manual, pages, on_back, on_add, on_quote }: Props & { manual: Manual; pages: ManualPage[]; on_back: () => void }) {
  const [index, set_index] = useState(0);
  const [image, set_image] = useState(false);
  const [passage, set_passage] = useState('');
  const page = pages[index];
  const take_selection = (): void => set_passage((window.getSelection()?.toString() ?? '').trim());
  const go = (step: number): void => {
    set_index((i) => Math.min(Math.max(i + step, 0), Math.max(pages.length - 1, 0)));
    set_passage('');
  };
  return (
    <div className="study-reading-open">
      <div className="study-reading-head">
        <button type="button" className="study-link-btn" onClick={on_back}>
          ← Texts
        </button>
        <span className="study-reading-title">{manual.title}</span>
      </div>
      <div className="study-reading-nav">
        <button type="button" className="app-btn" aria-label="Previous page" disabled={index === 0} onClick={() => go(-1)}>
          ‹
        </button>
        <span className="study-reading-position">{page_position_text(index, pages)}</span>
        <button type="button" className="app-btn" aria-label="Next page" disabled={index >= pages.length - 1} onClick={() => go(1)}>
          ›
        </button>
        <button type="button" className="app-btn" title="Show the scanned page" aria-pressed={image} onClick={() => set_image(!image)}>
          ▣
        </button>
      </div>
      {image && page && <PageImage manual={manual} page={page.pageNumber} />}
      <div className="study-reading-text" onMouseUp={take_selection} onKeyUp={take_selection}>
        {page && page.extractedText.trim() !== '' ? page.extractedText : BLANK_PAGE}
      </div>
      <div className="study-reading-actions">
        <button type="button" className="app-btn" disabled={passage === '' || !page} onClick={() => page && on_quote(manual, page.pageNumber, passage)}>
          Quote into draft
        </button>
        <button type="button" className="app-btn" disabled={!page} onClick={() => page && on_add(manual, page.pageNumber)}>
          Add this page as a source
        </button>
      </div>
      {passage !== '' && <p className="study-reading-passage">{quote_preview(passage)}</p>}
    </div>
  );
}

export function SidePanelReading({ on_add, on_quote }: Props) {
  const [manuals, set_manuals] = useState<Manual[] | null>(null);
  const [error, set_error] = useState('');
  const [open, set_open] = useState<{ manual: Manual; pages: ManualPage[] } | null>(null);
  const desktop = in_desktop_shell();

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    void listManuals().then((list) => live && set_manuals(list));
    return () => {
      live = false;
    };
  }, [desktop]);

  if (!desktop) return <p className="study-side-note">The reading room needs the desktop app.</p>;
  if (open) return <OpenText {...open} on_back={() => set_open(null)} on_add={on_add} on_quote={on_quote} />;

  const choose = (manual: Manual): void => {
    set_error('');
    open_set_text(manual.id).then(
      (pages) => set_open({ manual, pages }),
      (reason: unknown) => set_error(typeof reason === 'string' && reason !== '' ? reason : TEXT_NOT_OPENED),
    );
  };

  return (
    <div className="study-reading">
      <p className="study-side-note">Open a set text beside your draft. Highlight a passage to quote it, and the page number comes with it.</p>
      {error && (
        <p className="study-side-error" role="alert">
          {error}
        </p>
      )}
      {manuals !== null && manuals.length === 0 && <p className="study-side-note">{NO_SET_TEXTS}</p>}
      {manuals?.map((manual) => (
        <button key={manual.id} type="button" className="study-reading-manual" onClick={() => choose(manual)}>
          <span>{manual.title}</span> <span className="study-source-line">{`${manual.pageCount} pp.`}</span>
        </button>
      ))}
    </div>
  );
}
