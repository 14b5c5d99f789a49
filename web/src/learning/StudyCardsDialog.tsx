// The study cards dialog: the learner's decks, practice on all cards or one deck, new cards (an AI
// deck for a topic, a card typed by hand, a pasted list) and deck albums. Its host keeps it mounted
// and only opens and closes it, so its tab, messages and half-typed texts survive.

import { useEffect, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { parse_pasted_cards } from '../model/card_import';
import {
  add_album,
  cards_in_deck,
  delete_album,
  file_deck,
  group_cards_by_deck,
  is_ai_card,
  make_cloze_card,
  make_manual_card,
  merge_cards,
  remove_card,
  shelve_decks,
  type CardOrigin,
  type DeckSummary,
  type StudyAlbums,
  type StudyCard,
} from '../model/study_cards';
import {
  albums_snapshot,
  deck_snapshot,
  load_albums,
  load_deck,
  save_albums,
  save_deck,
  subscribe_albums,
  subscribe_deck,
} from '../model/study_deck_store';
import { generate_ai_deck } from '../generation/ai_deck';
import { error_text } from '../generation/generation_calls';
import { CardPractice, cards_label } from './CardPractice';
import { use_trap_focus } from './trap_focus';

export const ALL_CARDS = '__all__';
export const AI_DECK_TIMEOUT_MS = 200_000;
export const DECK_DRAG_TYPE = 'text/deck';
const NO_ORIGIN_TITLE = 'Study cards';

export const STUDY_CARD_TEXTS = {
  nothing: 'Nothing to add.',
  duplicates: 'Those are already in your deck.',
  no_topic: 'Type a topic first.',
  no_model: 'No model is set. Open Settings and choose a model, or add a cloud key — AI decks need one.',
  timeout: 'The model did not respond in time. Try a smaller model, start Ollama, or add a cloud key.',
  no_usable: 'The model replied, but with no usable cards. Try a more specific topic, or add cards by hand below.',
  failed: 'Could not generate cards.',
  no_front: 'Type the front of the card.',
  both_sides: 'A card needs a front and a back.',
} as const;

export const added_text = (n: number): string => `Added ${n} ${n === 1 ? 'card' : 'cards'}.`;
const decks_label = (n: number): string => `${n} ${n === 1 ? 'deck' : 'decks'}`;

type Tab = 'decks' | 'create' | 'manage' | 'play';

interface DeckMenu {
  deck: string;
  x: number;
  y: number;
}

export interface StudyCardsDialogProps {
  open: boolean;
  onClose(): void;
  model: string;
  origin: CardOrigin;
  prefill?: string;
}

interface FieldProps {
  label: string;
  placeholder: string;
  value: string;
  onChange(value: string): void;
  onEnter?(): void;
}

/** One text field of the dialog; Enter (outside a composition) runs `onEnter`. */
function Field({ label, placeholder, value, onChange, onEnter }: FieldProps) {
  return (
    <input
      className="app-input"
      placeholder={placeholder}
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (!onEnter || e.key !== 'Enter' || e.nativeEvent.isComposing) return;
        e.preventDefault();
        onEnter();
      }}
    />
  );
}

function with_timeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer = 0;
  const limit = new Promise<never>((_, reject) => {
    timer = window.setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, limit]).finally(() => window.clearTimeout(timer));
}

export function StudyCardsDialog({ open, onClose, model, origin, prefill }: StudyCardsDialogProps) {
  const [deck, set_deck] = useState<StudyCard[]>(deck_snapshot);
  const [albums, set_albums] = useState<StudyAlbums>(albums_snapshot);
  const [tab, set_tab] = useState<Tab>('decks');
  const [practice_deck, set_practice_deck] = useState(ALL_CARDS);
  const [status, set_status] = useState('');
  const [topic, set_topic] = useState('');
  const [busy, set_busy] = useState(false);
  const [own_open, set_own_open] = useState(false);
  const [deck_name, set_deck_name] = useState('');
  const [front, set_front] = useState('');
  const [back, set_back] = useState('');
  const [pasted, set_pasted] = useState('');
  const [opened_deck, set_opened_deck] = useState<string | null>(null);
  const [edit_front, set_edit_front] = useState('');
  const [edit_back, set_edit_back] = useState('');
  const [album_name, set_album_name] = useState('');
  const [menu, set_menu] = useState<DeckMenu | null>(null);
  const [dragging, set_dragging] = useState<string | null>(null);
  const [drop_area, set_drop_area] = useState<string | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const busy_ref = useRef(false);
  use_trap_focus(box, open);

  useEffect(() => {
    const stop_deck = subscribe_deck(set_deck);
    const stop_albums = subscribe_albums(set_albums);
    void load_deck().then(set_deck, () => {});
    void load_albums().then(set_albums, () => {});
    return () => {
      stop_deck();
      stop_albums();
    };
  }, []);

  useEffect(() => {
    if (!open || !prefill) return;
    set_tab('create');
    set_own_open(true);
    set_front(prefill);
    set_back('');
    set_deck_name(origin.documentTitle === NO_ORIGIN_TITLE ? '' : origin.documentTitle);
    set_status('');
  }, [open, prefill, origin.documentTitle]);

  useEffect(() => {
    if (!open) return;
    const on_key = (event: KeyboardEvent): void => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      if (menu) set_menu(null);
      else onClose();
    };
    document.addEventListener('keydown', on_key);
    return () => document.removeEventListener('keydown', on_key);
  }, [open, menu, onClose]);

  useEffect(() => {
    if (!menu) return;
    const close = (): void => set_menu(null);
    document.addEventListener('click', close);
    return () => document.removeEventListener('click', close);
  }, [menu]);

  /** The one path of every new card: merged into the whole deck as it is now. */
  const add_cards = async (cards: StudyCard[]): Promise<number> => {
    if (cards.length === 0) {
      set_status(STUDY_CARD_TEXTS.nothing);
      return 0;
    }
    const { cards: next, added } = merge_cards(await load_deck(), cards);
    await save_deck(next);
    set_status(added === 0 ? STUDY_CARD_TEXTS.duplicates : added_text(added));
    return added;
  };

  const practise = (name: string): void => {
    set_practice_deck(name);
    set_tab('play');
    set_menu(null);
  };

  const create_ai_deck = async (): Promise<void> => {
    if (busy_ref.current) return;
    const name = topic.trim();
    if (name === '') return set_status(STUDY_CARD_TEXTS.no_topic);
    if (!model) return set_status(STUDY_CARD_TEXTS.no_model);
    busy_ref.current = true;
    set_busy(true);
    set_status(`Drafting a deck with ${model}… a local model can take a minute.`);
    try {
      const cards = await with_timeout(
        generate_ai_deck(name, model, { documentId: '', documentTitle: name }),
        AI_DECK_TIMEOUT_MS,
        STUDY_CARD_TEXTS.timeout,
      );
      if (cards.length === 0) {
        set_status(STUDY_CARD_TEXTS.no_usable);
      } else {
        await add_cards(cards.map((c) => ({ ...c, deck: name })));
        set_topic('');
        practise(name);
      }
    } catch (failure) {
      set_status(error_text(failure, STUDY_CARD_TEXTS.failed));
    } finally {
      busy_ref.current = false;
      set_busy(false);
    }
  };

  const add_own_card = async (): Promise<void> => {
    const f = front.trim();
    const b = back.trim();
    const name = deck_name.trim() || undefined;
    if (f === '') return set_status(STUDY_CARD_TEXTS.no_front);
    const card = b ? make_manual_card(f, b, origin, 'manual', name) : make_cloze_card(f, origin, 'highlight', name);
    await add_cards([card]);
    set_front('');
    set_back('');
  };

  const import_pasted = async (): Promise<void> => {
    const added = await add_cards(parse_pasted_cards(pasted, origin, deck_name.trim() || undefined));
    if (added > 0) set_pasted('');
  };

  const add_to_opened = async (): Promise<void> => {
    if (opened_deck === null) return;
    const f = edit_front.trim();
    const b = edit_back.trim();
    if (f === '' || b === '') return set_status(STUDY_CARD_TEXTS.both_sides);
    await add_cards([make_manual_card(f, b, origin, 'manual', opened_deck)]);
    set_edit_front('');
    set_edit_back('');
  };

  const file = (name: string, album: string | null): void => {
    void save_albums(file_deck(albums_snapshot(), name, album));
    set_menu(null);
    set_dragging(null);
    set_drop_area(null);
  };

  const switch_tab = (next: Tab): void => {
    set_tab(next);
    set_status('');
  };

  const open_deck = (name: string): void => {
    set_tab('manage');
    set_opened_deck(name);
    set_menu(null);
  };

  if (!open) return null;

  const summaries = tab === 'decks' || tab === 'manage' ? group_cards_by_deck(deck, Date.now()) : [];
  const playing = tab === 'play';
  const title = playing
    ? practice_deck === ALL_CARDS
      ? 'All cards'
      : practice_deck
    : tab === 'manage' && opened_deck !== null
      ? opened_deck
      : 'Study Cards';

  const drop_props = (area: string) => ({
    className: `study-deck-drop${drop_area === area ? ' is-dropping' : ''}`,
    onDragOver: (e: DragEvent) => {
      if (!dragging && !e.dataTransfer.types.includes(DECK_DRAG_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      if (drop_area !== area) set_drop_area(area);
    },
    onDragLeave: () => set_drop_area((current) => (current === area ? null : current)),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      const name = e.dataTransfer.getData(DECK_DRAG_TYPE) || dragging;
      if (name) file(name, area === '' ? null : area);
    },
  });

  const deck_row = (d: DeckSummary) => (
    <li
      key={d.name}
      className="study-deck-row"
      draggable
      data-deck={d.name}
      onDragStart={(e) => {
        e.dataTransfer.setData(DECK_DRAG_TYPE, d.name);
        e.dataTransfer.effectAllowed = 'move';
        set_dragging(d.name);
      }}
      onDragEnd={() => {
        set_dragging(null);
        set_drop_area(null);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        set_menu({ deck: d.name, x: e.clientX, y: e.clientY });
      }}
    >
      <button type="button" className="study-deck-open" onClick={() => open_deck(d.name)}>
        <span className="study-deck-name">{d.name}</span> <span className="study-deck-count">{cards_label(d.total)}</span>
      </button>
      <button
        type="button"
        className="app-btn study-deck-more"
        aria-label={`Organise ${d.name}`}
        onClick={(e: ReactMouseEvent<HTMLButtonElement>) => {
          e.stopPropagation();
          const r = e.currentTarget.getBoundingClientRect();
          set_menu({ deck: d.name, x: r.left, y: r.bottom + 2 });
        }}
      >
        ⋯
      </button>
    </li>
  );

  const body = (() => {
    if (playing) {
      const cards = practice_deck === ALL_CARDS ? deck : cards_in_deck(deck, practice_deck);
      return (
        <CardPractice
          cards={cards}
          onChange={(updated) => {
            const by_id = new Map(updated.filter((c, i) => c !== cards[i]).map((c) => [c.id, c]));
            void save_deck(deck_snapshot().map((c) => by_id.get(c.id) ?? c));
          }}
        />
      );
    }
    if (tab === 'decks') {
      if (deck.length === 0) {
        return (
          <div className="study-cards-empty">
            <p>No cards yet.</p>
            <button type="button" className="app-btn-primary" onClick={() => switch_tab('create')}>
              ＋ Make your first deck
            </button>
          </div>
        );
      }
      return (
        <div className="study-deck-grid">
          <button type="button" className="study-deck-tile" data-deck={ALL_CARDS} onClick={() => practise(ALL_CARDS)}>
            <span className="study-deck-name">All cards</span>
            <span className="study-deck-count">{cards_label(deck.length)}</span>
            <span className="study-deck-go">Study ▸</span>
          </button>
          {summaries.map((d) => (
            <button key={d.name} type="button" className="study-deck-tile" data-deck={d.name} onClick={() => practise(d.name)}>
              <span className="study-deck-name">{d.name}</span>
              <span className="study-deck-count">
                {cards_label(d.total)}
                {d.due > 0 && ` · ${d.due} due`}
              </span>
              <span className="study-deck-go">Study ▸</span>
            </button>
          ))}
          <button type="button" className="study-deck-tile is-new" onClick={() => switch_tab('create')}>
            <span className="study-deck-plus">＋</span>
            <span className="study-deck-name">New cards</span>
          </button>
        </div>
      );
    }
    if (tab === 'create') {
      return (
        <div className="study-cards-create">
          <section className="study-cards-ai">
            <h3>Make a deck with AI</h3>
            <p className="study-cards-note">
              Type a topic — the model writes a full set of term-and-meaning cards, filed under that name. They are marked <em>AI-made</em> so you know
              to check them.
            </p>
            <div className="study-cards-row">
              <Field
                label="Topic for an AI deck"
                placeholder="e.g. Photosynthesis, the French Revolution, TCP handshakes"
                value={topic}
                onChange={set_topic}
                onEnter={() => {
                  if (model && !busy_ref.current) void create_ai_deck();
                }}
              />
              <button type="button" className="app-btn-primary" disabled={busy || !model} onClick={() => void create_ai_deck()}>
                {busy ? 'Drafting…' : 'Create deck'}
              </button>
            </div>
            {busy ? (
              <p className="study-cards-note">Working… {model}. A local model can take a minute; you can keep this open.</p>
            ) : model ? (
              <p className="study-cards-note">
                Uses <strong>{model}</strong>.
              </p>
            ) : (
              <p className="study-cards-note is-warning">
                No model is set. Open <strong>Settings</strong> and choose a model, or add a cloud key — AI decks need one. You can still add cards by hand
                below.
              </p>
            )}
          </section>
          <button type="button" className="app-btn study-cards-fold" aria-expanded={own_open} onClick={() => set_own_open((v) => !v)}>
            {own_open ? '▾' : '▸'} Add your own cards
          </button>
          {own_open && (
            <section className="study-cards-own">
              <Field label="Deck to add these cards to" placeholder="Deck name (optional)" value={deck_name} onChange={set_deck_name} />
              <Field label="Card front" placeholder="Front — a term or question" value={front} onChange={set_front} />
              <Field label="Card back" placeholder="Back — the meaning" value={back} onChange={set_back} onEnter={() => void add_own_card()} />
              <button type="button" className="app-btn-primary" onClick={() => void add_own_card()}>
                Add
              </button>
              <details className="study-cards-paste">
                <summary>Paste a list</summary>
                <p className="study-cards-note">
                  One per line, as <code>term = meaning</code> (a tab, dash, or colon works too).
                </p>
                <textarea
                  className="app-input"
                  aria-label="Paste cards to import"
                  placeholder={'mitochondrion = the powerhouse of the cell\nphotosynthesis = turning light into sugar'}
                  value={pasted}
                  onChange={(e) => set_pasted(e.target.value)}
                />
                <button type="button" className="app-btn" onClick={() => void import_pasted()}>
                  Import into deck
                </button>
              </details>
            </section>
          )}
        </div>
      );
    }
    if (opened_deck !== null) {
      const cards = cards_in_deck(deck, opened_deck);
      return (
        <div className="study-cards-deck">
          <div className="study-cards-row">
            <Field label="New card front" placeholder="Front — a word or phrase" value={edit_front} onChange={set_edit_front} />
            <Field label="New card back" placeholder="Back — the meaning" value={edit_back} onChange={set_edit_back} onEnter={() => void add_to_opened()} />
            <button type="button" className="app-btn-primary" onClick={() => void add_to_opened()}>
              Add
            </button>
          </div>
          <ol className="study-cards-list">
            {cards.map((c) => (
              <li key={c.id} data-card={c.id}>
                <span className="study-card-front">
                  {c.front}
                  {is_ai_card(c) && <span className="ai-made">AI-made</span>}
                </span>
                <span className="study-card-back">{c.back}</span>
                <button type="button" className="link-btn" onClick={() => void save_deck(remove_card(deck_snapshot(), c.id))}>
                  Delete
                </button>
              </li>
            ))}
          </ol>
        </div>
      );
    }
    if (deck.length === 0) return <p className="study-cards-empty">No cards yet. Make some on the New cards tab.</p>;
    const shelf = shelve_decks(albums, summaries);
    const add_new_album = (): void => {
      if (album_name.trim() === '') return;
      void save_albums(add_album(albums_snapshot(), album_name));
      set_album_name('');
    };
    return (
      <div className="study-cards-manage">
        <div className="study-cards-row">
          <Field label="New album name" placeholder="New album name" value={album_name} onChange={set_album_name} onEnter={add_new_album} />
          <button type="button" className="app-btn" onClick={add_new_album}>
            ＋ Album
          </button>
        </div>
        <p className="study-cards-note">
          Drag a deck into an album, or use its <strong>⋯</strong> menu. Click a deck to add or delete its cards.
        </p>
        {shelf.albums.map((a) => (
          <section key={a.name} className="study-album" data-album={a.name}>
            <header className="study-album-head">
              <h3>{a.name}</h3>
              <span className="study-album-count">{decks_label(a.decks.length)}</span>
              <button type="button" className="link-btn" onClick={() => void save_albums(delete_album(albums_snapshot(), a.name))}>
                Delete album
              </button>
            </header>
            <ul {...drop_props(a.name)}>{a.decks.length > 0 ? a.decks.map(deck_row) : <li className="study-deck-hint">Drag decks here</li>}</ul>
          </section>
        ))}
        <section className="study-album is-loose" data-album="">
          <header className="study-album-head">
            <h3>{albums.albums.length > 0 ? 'Not in an album' : 'Decks'}</h3>
            <span className="study-album-count">{decks_label(shelf.loose.length)}</span>
          </header>
          <ul {...drop_props('')}>{shelf.loose.length > 0 ? shelf.loose.map(deck_row) : <li className="study-deck-hint">Every deck is filed.</li>}</ul>
        </section>
      </div>
    );
  })();

  const filed_in = menu ? albums.deckAlbum[menu.deck] : undefined;

  return createPortal(
    <div className="study-cards-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="study-cards-dialog" role="dialog" aria-modal="true" aria-label="Study cards" tabIndex={-1}>
        <header className="study-cards-header">
          {playing || (tab === 'manage' && opened_deck !== null) ? (
            <button
              type="button"
              className="app-btn study-cards-back"
              onClick={() => {
                if (playing) switch_tab('decks');
                else set_opened_deck(null);
              }}
            >
              {playing ? '← Decks' : '← Manage'}
            </button>
          ) : (
            <div role="tablist" aria-label="Study cards sections" className="study-cards-tabs">
              {(
                [
                  ['decks', 'Decks'],
                  ['create', '＋ New cards'],
                  ['manage', 'Manage'],
                ] as const
              ).map(([id, label]) => (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  aria-selected={tab === id}
                  className={`study-cards-tab${tab === id ? ' is-active' : ''}`}
                  onClick={() => switch_tab(id)}
                >
                  {label}
                </button>
              ))}
            </div>
          )}
          <h2 className="study-cards-title">{title}</h2>
          <button type="button" className="app-btn study-cards-close" aria-label="Close study cards" onClick={onClose}>
            ✕
          </button>
        </header>
        {status && (
          <p className="study-cards-status" role="status">
            {status}
          </p>
        )}
        <div className="study-cards-body">{body}</div>
        {menu && (
          <div className="context-menu study-deck-menu" role="menu" style={{ left: menu.x, top: menu.y }} onClick={(e) => e.stopPropagation()}>
            <p className="context-menu-label">Add to album</p>
            {albums.albums.length === 0 ? (
              <p className="context-menu-note">No albums yet — make one first.</p>
            ) : (
              albums.albums.map((a) => (
                <button key={a} type="button" role="menuitem" disabled={filed_in === a} onClick={() => file(menu.deck, a)}>
                  {a}
                  {filed_in === a && ' ✓'}
                </button>
              ))
            )}
            {filed_in !== undefined && (
              <button type="button" role="menuitem" onClick={() => file(menu.deck, null)}>
                Remove from album
              </button>
            )}
            <hr />
            <button type="button" role="menuitem" onClick={() => open_deck(menu.deck)}>
              Open deck
            </button>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
