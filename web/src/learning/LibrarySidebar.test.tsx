import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage, Course } from '../model/workspace';
import { LibrarySidebar, type LibrarySidebarProps, type SidebarActions, type SidebarWorkspace } from './LibrarySidebar';

afterEach(cleanup);

const LESSON = `${'Yeast eats sugar and lets out gas, which lifts the dough. '.repeat(10)}That is why bread rises.`;
const CUT = `${'The crust forms when the surface dries and browns in the heat of the oven, '.repeat(8)}and then the`;
const lesson = (content: string): ChatMessage[] => [{ id: `m-${content.length}`, role: 'assistant', content }];

const bread: Course = {
  id: 'c1',
  topic: 'Bread',
  modules: [
    { number: 1, title: 'Yeast', messages: lesson(LESSON) },
    { number: 2, title: 'Crust', messages: lesson(CUT) },
  ],
  plan: {
    topic: 'Bread',
    totalModules: 3,
    modules: (['passed', 'active', 'locked'] as const).map((status, i) => ({
      moduleId: i + 1,
      title: `Plan ${i + 1}`,
      learningObjective: '',
      requiresWebResearch: false,
      visualType: 'MERMAID_DIAGRAM' as const,
      visualSpec: '',
      checkpointQuiz: [],
      status,
    })),
  },
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  writingPaused: true,
  updatedAt: 0,
};

const workspace = (fields: Partial<SidebarWorkspace> = {}): SidebarWorkspace => ({
  courses: [bread],
  activeCourseId: 'c1',
  currentModule: 1,
  generalChats: [],
  activeGeneralChatId: null,
  viewMode: 'curriculum',
  favorites: [],
  playlists: [],
  libraryTab: 'curriculum',
  activePlaylistId: null,
  ...fields,
});

const ACTIONS: ReadonlyArray<keyof SidebarActions> = [
  'toggle_settings', 'set_auto_hide', 'choose_model', 'follow_default', 'refresh_models', 'show_both_models',
  'start_new_topic', 'start_new_chat', 'set_library_tab', 'toggle_course', 'open_in_current_tab', 'open_in_new_tab',
  'generate_module_lesson', 'close_album_viewer', 'open_workspace_window', 'open_study_window', 'open_study_cards',
];

function sidebar(fields: Partial<LibrarySidebarProps> = {}) {
  const actions = Object.fromEntries(ACTIONS.map((name) => [name, vi.fn()])) as unknown as Record<keyof SidebarActions, ReturnType<typeof vi.fn>>;
  const props = (more: Partial<LibrarySidebarProps>): LibrarySidebarProps => ({
    workspace: workspace(),
    models: ['llama3', 'openai/gpt-4o'],
    selectedModel: 'llama3',
    hasActiveTab: true,
    modelError: '',
    providerMode: 'auto',
    jobs: [],
    autoHide: true,
    overlayOpen: false,
    settingsOpen: false,
    actions: actions as unknown as SidebarActions,
    ...fields,
    ...more,
  });
  const view = render(
    <div>
      <LibrarySidebar {...props({})} />
      <main data-testid="stage">Lesson</main>
    </div>,
  );
  const rerender = (more: Partial<LibrarySidebarProps>) =>
    view.rerender(
      <div>
        <LibrarySidebar {...props(more)} />
        <main data-testid="stage">Lesson</main>
      </div>,
    );
  return { actions, rerender };
}

const folded = () => screen.queryByRole('toolbar', { name: 'Library, folded' }) !== null;
const press = (el: Element) => {
  fireEvent.pointerDown(el);
  fireEvent.pointerUp(el);
};

describe('folding', () => {
  it('folds on a press outside only while auto hide is on and nothing is open over the window', () => {
    const { rerender } = sidebar({ overlayOpen: true });
    press(screen.getByTestId('stage'));
    expect(folded()).toBe(false);

    rerender({ overlayOpen: false, settingsOpen: true });
    press(screen.getByTestId('stage'));
    expect(folded()).toBe(false);

    rerender({ overlayOpen: false, settingsOpen: false });
    press(screen.getByRole('button', { name: 'Refresh models' }));
    expect(folded()).toBe(false);
    press(screen.getByTestId('stage'));
    expect(folded()).toBe(true);

    // Pinning unfolds it and stops the folding.
    rerender({ overlayOpen: false, autoHide: false });
    expect(folded()).toBe(false);
    press(screen.getByTestId('stage'));
    expect(folded()).toBe(false);
  });

  it('folds when focus mode turns on, even pinned, and the rail opens a library tab', () => {
    const { actions, rerender } = sidebar({ autoHide: false });
    rerender({ focusMode: true });
    const rail = screen.getByRole('toolbar', { name: 'Library, folded' });
    expect(within(rail).getByRole('button', { name: 'Open Curriculum' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(within(rail).getByRole('button', { name: 'Open Album' }));
    expect(actions.set_library_tab).toHaveBeenCalledWith('playlists');
    expect(folded()).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Hide the sidebar' }));
    fireEvent.click(screen.getByRole('button', { name: 'Show the sidebar' }));
    expect(folded()).toBe(false);
  });

  it('names the pin button after what it will do', () => {
    const { actions, rerender } = sidebar();
    fireEvent.click(screen.getByRole('button', { name: 'Pin the sidebar open' }));
    expect(actions.set_auto_hide).toHaveBeenCalledWith(false);
    rerender({ autoHide: false });
    const unpin = screen.getByRole('button', { name: 'Unpin the sidebar' });
    expect(unpin.getAttribute('aria-pressed')).toBe('true');
    expect(unpin.getAttribute('title')).toBe('Unpin — let the sidebar fold away when you click elsewhere');
  });
});

describe('the curriculum list', () => {
  const module_button = (n: number) => screen.getByRole('button', { name: new RegExp(`Module ${n}: `) });

  it('opens a written lesson, writes a missing one and rewrites an unfinished one', () => {
    const { actions } = sidebar();
    expect([1, 2, 3].map((n) => module_button(n).textContent)).toEqual([
      'Done · Module 1: Yeast',
      'Unfinished · Module 2: Crust',
      'Read ahead · Module 3: Plan 3',
    ]);
    fireEvent.click(module_button(1));
    expect(actions.open_in_current_tab).toHaveBeenCalledWith({ kind: 'module', courseId: 'c1', moduleNumber: 1 });
    fireEvent.click(module_button(2));
    fireEvent.click(module_button(3));
    expect(actions.generate_module_lesson.mock.calls).toEqual([
      ['Bread', 2, 'c1', { rebuild: true }],
      ['Bread', 3, 'c1', { rebuild: false }],
    ]);
    expect(module_button(2).getAttribute('title')).toBe('This lesson stopped early — click to finish it');

    // A middle click opens the row in a new tab and never scrolls.
    const down = fireEvent.mouseDown(module_button(3), { button: 1 });
    expect(down).toBe(false);
    fireEvent(module_button(3), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    expect(actions.open_in_new_tab).toHaveBeenCalledWith({ kind: 'module', courseId: 'c1', moduleNumber: 3 });
  });

  it('disables the rows a job is writing or waiting for', () => {
    const { actions } = sidebar({ workspace: workspace({ courses: [{ ...bread, writingPaused: undefined }] }), jobs: [{ kind: 'lesson', courseId: 'c1', moduleNumber: 2 }] });
    const rows = [2, 3].map(module_button);
    expect(rows.map((r) => [r.textContent, (r as HTMLButtonElement).disabled])).toEqual([
      ['GeneratingModule 2: Crust', true],
      ['WaitingModule 3: Plan 3', true],
    ]);
    expect(rows[0].getAttribute('title')).toBeNull();
    fireEvent.click(rows[1]);
    expect(actions.generate_module_lesson).not.toHaveBeenCalled();
  });

  it('opens a topic at its first stored module and flips its expansion', () => {
    const { actions } = sidebar();
    fireEvent.click(screen.getByRole('button', { name: 'Bread' }));
    expect(actions.open_in_current_tab).toHaveBeenCalledWith({ kind: 'module', courseId: 'c1', moduleNumber: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Collapse topic' }));
    expect(actions.toggle_course).toHaveBeenCalledWith('c1');
  });

  it('offers to start a topic when there are no courses', () => {
    const { actions } = sidebar({ workspace: workspace({ courses: [] }) });
    expect(screen.getByText('No courses yet')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Learn a new topic' }));
    expect(actions.start_new_topic).toHaveBeenCalled();
  });

  it('marks the course a menu is open on', () => {
    sidebar({ pendingDeleteKeys: ['course:c1'] });
    expect(screen.getByRole('button', { name: 'Bread' }).closest('li')?.className).toContain('is-pending-delete');
  });

  it('passes a right-click to the library menu when the window has one', () => {
    const open_library_menu = vi.fn();
    const { actions } = sidebar();
    cleanup();
    sidebar({ actions: { ...(actions as unknown as SidebarActions), open_library_menu } });
    fireEvent.contextMenu(screen.getByRole('button', { name: /Module 1: / }));
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Bread' }));
    expect(open_library_menu.mock.calls.map((c) => c[1])).toEqual([
      { kind: 'module', courseId: 'c1', moduleNumber: 1 },
      { kind: 'course', courseId: 'c1' },
    ]);
  });
});

describe('the library tabs', () => {
  it('move with the arrow keys, wrapping, and the new tab takes the focus', () => {
    const { actions } = sidebar({ workspace: workspace({ libraryTab: 'playlists' }) });
    const album = screen.getByRole('tab', { name: 'Album' });
    expect(album.getAttribute('tabindex')).toBe('0');
    expect(screen.getByRole('tab', { name: 'Chat' }).getAttribute('tabindex')).toBe('-1');
    fireEvent.keyDown(album, { key: 'ArrowRight' });
    expect(actions.set_library_tab).toHaveBeenCalledWith('curriculum');
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'Curriculum' }));
  });

  it('list favourites by kind with their titles', () => {
    sidebar({
      workspace: workspace({
        libraryTab: 'favorites',
        favorites: [
          { kind: 'module', courseId: 'c1', moduleNumber: 2 },
          { kind: 'chat', chatId: 'gone' },
          { kind: 'course', courseId: 'c1' },
        ],
      }),
    });
    const list = screen.getByRole('tabpanel');
    expect(within(list).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Module 2: Crust', 'Bread']);
    fireEvent.click(screen.getByRole('tab', { name: 'Conversations' }));
    expect(within(list).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Missing chat']);
  });

  it('open an album, closing the album viewer first when it is another album', () => {
    const albums = [
      { id: 'a1', name: 'Unit 1', coverDataUrl: '', items: [{ kind: 'course' as const, courseId: 'c1' }] },
      { id: 'a2', name: 'Unit 2', coverDataUrl: '', items: [] },
    ];
    const { actions } = sidebar({ workspace: workspace({ libraryTab: 'playlists', playlists: albums, activePlaylistId: 'a1' }) });
    expect(screen.getByRole('button', { name: /Unit 1/ }).textContent).toContain('Album · 1 item');
    fireEvent.click(screen.getByRole('button', { name: /Unit 1/ }));
    expect(actions.close_album_viewer).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: /Unit 2/ }));
    expect(actions.close_album_viewer).toHaveBeenCalledTimes(1);
    expect(actions.open_in_current_tab.mock.calls).toEqual([[{ kind: 'album', playlistId: 'a1' }], [{ kind: 'album', playlistId: 'a2' }]]);
  });
});

describe('the model picker', () => {
  it('with no models offers "No models found", shows the error and disables both sides', () => {
    sidebar({ models: [], selectedModel: '', modelError: 'No models available. Start Ollama or add a cloud API key in Settings → Primary Model.' });
    const select = screen.getByRole('combobox', { name: 'Active Model' }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.textContent, o.value])).toEqual([['No models found', '']]);
    expect(screen.getByText('No models available. Start Ollama or add a cloud API key in Settings → Primary Model.')).toBeTruthy();
    const local = screen.getByRole('button', { name: 'Local' }) as HTMLButtonElement;
    expect(local.disabled).toBe(true);
    expect(local.title).toBe('No local model found — start Ollama to use one');
    expect((screen.getByRole('button', { name: 'Cloud' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('before the model list answers shows no model and no "No models found"', () => {
    sidebar({ models: [], modelsListed: false, selectedModel: '', modelError: '' });
    const select = screen.getByRole('combobox', { name: 'Active Model' }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.textContent, o.value])).toEqual([['', '']]);
  });

  it("shows the tab's own model and lets the tab follow the default again", () => {
    const { actions } = sidebar({ tabModel: 'openai/gpt-4o' });
    const select = screen.getByRole('combobox', { name: 'Active Model' }) as HTMLSelectElement;
    expect(select.value).toBe('openai/gpt-4o');
    expect([...select.options].map((o) => o.textContent)).toEqual(['llama3 · Ollama', 'openai/gpt-4o · OpenAI']);
    expect(screen.getByText('Cloud can generate in several tabs at once. This tab only — other tabs keep their own.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Follow default' }));
    expect(actions.follow_default).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Local' }));
    fireEvent.change(select, { target: { value: 'llama3' } });
    expect(actions.choose_model.mock.calls).toEqual([['llama3'], ['llama3']]);
  });

  it('brings hidden models back with "Show both"', () => {
    const { actions } = sidebar({ providerMode: 'cloud', models: ['openai/gpt-4o'], selectedModel: 'openai/gpt-4o' });
    expect(screen.getByText(/Local models are hidden\./)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show both' }));
    expect(actions.show_both_models).toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: 'Follow default' })).toBeNull();
  });
});

describe('main actions', () => {
  it('light the action of the last shown kind', () => {
    sidebar({ workspace: workspace({ viewMode: 'new-topic' }) });
    expect(screen.getByRole('button', { name: 'Learn New Topic' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'New chat' }).getAttribute('aria-pressed')).toBe('false');
  });

  it('keep the settings gear tied to the dialog it opens', () => {
    const { actions, rerender } = sidebar();
    const gear = screen.getByRole('button', { name: 'Settings' });
    expect(gear.getAttribute('aria-controls')).toBe('app-settings');
    fireEvent.click(gear);
    expect(actions.toggle_settings).toHaveBeenCalled();
    act(() => rerender({ settingsOpen: true, settingsDialog: <div id="app-settings">Settings dialog</div> }));
    expect(screen.getByRole('button', { name: 'Settings' }).getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByText('Settings dialog')).toBeTruthy();
  });
});
