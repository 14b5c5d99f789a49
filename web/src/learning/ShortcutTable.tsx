/** The settings view that rebinds the command list's keyboard shortcuts. */
import { useEffect, useState } from 'react';
import { use_cell } from '../model/settings_store';
import { use_reading_prefs, use_set_reading_pref } from './reading_prefs';
import {
  APP_COMMANDS,
  binding_clashes,
  capturing_row,
  chord_from_event,
  effective_bindings,
  format_chord,
} from './shortcuts';

const no_load = (): Promise<void> => Promise.resolve();

export function ShortcutTable() {
  const prefs = use_reading_prefs();
  const set_pref = use_set_reading_pref();
  const capturing = use_cell(capturing_row, no_load);
  const [labels] = useState(() => new Map(APP_COMMANDS.map((c) => [c.id, c.label])));
  const bindings = effective_bindings(prefs.bindings);
  const clashes = binding_clashes(bindings);

  useEffect(() => {
    if (capturing === null) return;
    const on_key = (event: KeyboardEvent): void => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Escape') {
        capturing_row.publish(null);
        return;
      }
      const chord = chord_from_event(event);
      if (chord === null) return;
      set_pref('bindings', { ...prefs.bindings, [capturing]: chord });
      capturing_row.publish(null);
    };
    window.addEventListener('keydown', on_key, true);
    return () => window.removeEventListener('keydown', on_key, true);
  }, [capturing, prefs.bindings, set_pref]);

  // A capture never outlives the table.
  useEffect(() => () => capturing_row.publish(null), []);

  return (
    <div className="shortcut-settings">
      <p className="settings-help">Click a shortcut and press the keys you want. Escape cancels; Clear removes it.</p>
      <table className="shortcut-table">
        <thead>
          <tr>
            <th scope="col">Action</th>
            <th scope="col">Shortcut</th>
            <th scope="col">
              <span className="sr-only">Clear</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {APP_COMMANDS.map((command) => {
            const chord = bindings[command.id] ?? '';
            const others = chord ? (clashes[chord] ?? []).filter((id) => id !== command.id) : [];
            const is_capturing = capturing === command.id;
            return (
              <tr key={command.id} data-command={command.id}>
                <th scope="row">
                  <span className="shortcut-label">{command.label}</span>
                  <span className="shortcut-group">{command.group}</span>
                </th>
                <td>
                  <button
                    type="button"
                    className={`shortcut-chord${others.length ? ' is-clashing' : ''}${is_capturing ? ' is-capturing' : ''}`}
                    onClick={() => capturing_row.publish(is_capturing ? null : command.id)}
                  >
                    {is_capturing ? 'Press a key…' : chord ? format_chord(chord) : 'Not set'}
                  </button>
                  {others.length > 0 && <span className="shortcut-clash">Also {others.map((id) => labels.get(id)).join(', ')}</span>}
                </td>
                <td>
                  {chord && (
                    <button type="button" className="shortcut-clear" onClick={() => set_pref('bindings', { ...prefs.bindings, [command.id]: '' })}>
                      Clear
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <button type="button" className="app-btn" onClick={() => set_pref('bindings', {})}>
        Reset all shortcuts
      </button>
      {Object.keys(clashes).length > 0 && (
        <p className="shortcut-clash-note" role="status">
          Two actions share a key. The one higher in this table wins.
        </p>
      )}
    </div>
  );
}
