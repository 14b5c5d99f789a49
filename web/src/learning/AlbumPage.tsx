/** The stage of an album tab: the album's header and track list, and the viewer that opens a track over it. */
import { useRef, type MouseEvent, type ReactNode } from 'react';
import { same_library_ref, type Album, type LearningWorkspace, type LibraryRef } from '../model/workspace';
import { icon_frame } from './icon_frame';
import { library_item_context, library_item_key, library_item_title, library_item_type, menu_target_of } from './library_items';
import { use_trap_focus } from './trap_focus';

export interface AlbumPageProps {
  /** The album shown: the tab's, else the active one; null for none. */
  album: Album | null;
  library: Pick<LearningWorkspace, 'courses' | 'generalChats' | 'playlists'>;
  /** The track open in the viewer. */
  openItem: LibraryRef | null;
  onOpenItem(item: LibraryRef): void;
  onOpenInNewTab(item: LibraryRef): void;
  onItemMenu(event: MouseEvent, item: LibraryRef, albumId: string): void;
  onAlbumMenu(event: MouseEvent, albumId: string): void;
  onCreateAlbum(): void;
  /** The album item viewer, when a track is open. */
  viewer?: ReactNode;
}

const ALBUM_ICON = icon_frame(
  48,
  'album-cover-icon',
  <>
    <path d="M4 5h16v14H4z" />
    <path d="M8 15l3-3 2 2 3-4 4 5" />
  </>,
);

export function AlbumPage(props: AlbumPageProps) {
  const { album, library } = props;
  if (!album) {
    const none = library.playlists.length === 0;
    return (
      <section className="album-page album-page-empty playlist-stage" aria-label="Album">
        <p className="album-kicker">Album</p>
        <h1 className="album-title">{none ? 'Create your first album' : 'Select an album'}</h1>
        <p className="album-text">
          {none ? 'Collect topics, modules, and chats in one place. Right-click items and choose Add to album.' : 'Pick an album from the sidebar to open it here.'}
        </p>
        {none && (
          <button type="button" className="app-btn-primary" onClick={props.onCreateAlbum}>
            Create album
          </button>
        )}
      </section>
    );
  }
  const count = album.items.length;
  return (
    <section className="album-page playlist-stage" aria-label={album.name}>
      <header className="album-header" onContextMenu={(e) => props.onAlbumMenu(e, album.id)}>
        {album.coverDataUrl ? <img className="album-cover" src={album.coverDataUrl} alt="" /> : <span className="album-cover">{ALBUM_ICON}</span>}
        <div>
          <p className="album-kicker">Album</p>
          <h1 className="album-title">{album.name}</h1>
          <p className="album-count">
            {count} {count === 1 ? 'item' : 'items'}
          </p>
        </div>
      </header>
      {count === 0 ? (
        <p className="album-text">Right-click items and choose Add to album.</p>
      ) : (
        <table className="album-tracks">
          <thead>
            <tr>
              <th scope="col">#</th>
              <th scope="col">Title</th>
              <th scope="col">Type</th>
            </tr>
          </thead>
          <tbody>
            {album.items.map((item, index) => {
              const target = menu_target_of(item);
              const open = !!target && !!props.openItem && same_library_ref(target, props.openItem);
              return (
                <tr
                  key={`${library_item_key(item)}#${index}`}
                  className={open ? 'album-track is-open' : 'album-track'}
                  onClick={(e) => e.button === 0 && target && props.onOpenItem(target)}
                  onMouseDown={(e) => e.button === 1 && e.preventDefault()}
                  onAuxClick={(e) => e.button === 1 && target && props.onOpenInNewTab(target)}
                  onContextMenu={(e) => target && props.onItemMenu(e, target, album.id)}
                >
                  <td className="album-track-number">{index + 1}</td>
                  <td>
                    <span className="album-track-title">{library_item_title(item, library)}</span>
                    <span className="album-track-context">{library_item_context(item, library)}</span>
                  </td>
                  <td className="album-track-type">{library_item_type(item)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {props.viewer}
    </section>
  );
}

/** The album item viewer: a modal layer over the album page; a click on the layer outside the dialog closes it. */
export function AlbumItemViewer({ onClose, children }: { onClose(): void; children: ReactNode }) {
  const box = useRef<HTMLDivElement | null>(null);
  use_trap_focus(box, true);
  return (
    <div className="album-viewer-layer" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="album-viewer" role="dialog" aria-modal="true" aria-label="Album item" tabIndex={-1}>
        <div className="album-viewer-bar">
          <span>Opened from album</span>
          <button type="button" className="app-btn" onClick={onClose}>
            Close
          </button>
        </div>
        <div className="album-viewer-body">{children}</div>
      </div>
    </div>
  );
}
