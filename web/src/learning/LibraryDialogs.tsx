/** The library's small dialogs: New album, Move to another album, Delete album and the delete confirmation. */
import { useRef, useState, type ReactNode } from 'react';
import type { MoveRequest } from '../model/library_ops';
import type { Album, LearningWorkspace, LibraryRef } from '../model/workspace';
import { delete_subject } from './library_items';
import { make_square_cover } from './square_cover';
import { use_trap_focus } from './trap_focus';

export interface NewAlbumForm {
  name: string;
  coverDataUrl: string;
}

/** A dialog on a backdrop; a click on the backdrop is "Cancel". */
function Dialog(props: { label: string; alert?: boolean; onCancel(): void; children: ReactNode }) {
  const box = useRef<HTMLDivElement | null>(null);
  use_trap_focus(box, true);
  return (
    <div className="main-dialog-backdrop settings-backdrop" onClick={(e) => e.target === e.currentTarget && props.onCancel()}>
      <div ref={box} className="confirm-dialog library-dialog" role={props.alert ? 'alertdialog' : 'dialog'} aria-modal="true" aria-label={props.label} tabIndex={-1}>
        <h2 className="confirm-dialog-title">{props.label}</h2>
        {props.children}
      </div>
    </div>
  );
}

export function NewAlbumDialog(props: { form: NewAlbumForm; onName(name: string): void; onCover(dataUrl: string): void; onCancel(): void; onCreate(): void }) {
  const { form } = props;
  const [cover_failed, set_cover_failed] = useState(false);
  return (
    <Dialog label="New album" onCancel={props.onCancel}>
      <form
        className="library-dialog-form"
        onSubmit={(e) => {
          e.preventDefault();
          props.onCreate();
        }}
      >
        <label className="library-dialog-field">
          Name
          <input className="app-input" autoFocus placeholder="Fall unit" value={form.name} onChange={(e) => props.onName(e.target.value)} />
        </label>
        <label className="library-dialog-field">
          Custom photo
          <input
            type="file"
            accept="image/*"
            onChange={(e) => {
              const file = e.target.files?.[0];
              if (!file) return;
              set_cover_failed(false);
              // An unreadable picture leaves the form without a cover.
              void make_square_cover(file).then(
                (url) => props.onCover(url),
                () => set_cover_failed(true),
              );
            }}
          />
        </label>
        {cover_failed && <p className="confirm-dialog-text is-danger">Could not read image</p>}
        {form.coverDataUrl && <img className="library-dialog-cover" src={form.coverDataUrl} alt="Album cover preview" />}
        <div className="confirm-dialog-actions">
          <button type="button" className="app-btn" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="submit" className="app-btn-primary">
            Create album
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function MoveDialog(props: { move: MoveRequest; albums: readonly Album[]; onMove(move: MoveRequest): void; onCancel(): void; onConfirm(): void }) {
  const { move } = props;
  const box_label = move.fromAlbumId !== null ? 'Remove from this album' : move.fromFavorites ? 'Remove from Favorites' : null;
  return (
    <Dialog label="Move to another album" onCancel={props.onCancel}>
      <p className="confirm-dialog-text">Choose the album this item should appear in.</p>
      <div className="library-dialog-choices">
        {props.albums.map((album) => (
          <button
            key={album.id}
            type="button"
            className="app-btn"
            aria-pressed={move.chosenAlbumId === album.id}
            onClick={() => props.onMove({ ...move, chosenAlbumId: album.id })}
          >
            {album.name}
          </button>
        ))}
      </div>
      {box_label && (
        <label className="settings-check">
          <input type="checkbox" checked={move.removeFromCurrent} onChange={(e) => props.onMove({ ...move, removeFromCurrent: e.target.checked })} />
          {box_label}
        </label>
      )}
      <div className="confirm-dialog-actions">
        <button type="button" className="app-btn" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" className="app-btn-primary" disabled={!move.chosenAlbumId} onClick={props.onConfirm}>
          Move
        </button>
      </div>
    </Dialog>
  );
}

export function DeleteAlbumDialog(props: { name: string | undefined; onCancel(): void; onDelete(): void }) {
  return (
    <Dialog label={`Delete ${props.name || 'this album'}?`} onCancel={props.onCancel}>
      <p className="confirm-dialog-text">This removes the album only. Topics, modules, and chats inside it stay in your curriculum.</p>
      <div className="confirm-dialog-actions">
        <button type="button" className="app-btn" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" className="app-btn is-danger" onClick={props.onDelete}>
          Delete album
        </button>
      </div>
    </Dialog>
  );
}

export function DeleteConfirmation(props: {
  target: LibraryRef;
  library: Pick<LearningWorkspace, 'courses' | 'generalChats'>;
  onCancel(): void;
  onConfirm(): void;
}) {
  return (
    <Dialog alert label={`Delete ${delete_subject(props.target, props.library)}?`} onCancel={props.onCancel}>
      <p className="confirm-dialog-text">
        Do you really want to delete this? It will be sent to the recycle bin and automatically recycled after 30 days.
      </p>
      <div className="confirm-dialog-actions">
        <button type="button" className="app-btn" autoFocus onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" className="app-btn is-danger" onClick={props.onConfirm}>
          Send to recycle bin
        </button>
      </div>
    </Dialog>
  );
}
