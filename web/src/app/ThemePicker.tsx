import { THEMES, choose_theme, use_window_theme, type ThemeId } from './theme';

/**
 * The theme choices as the settings views show them. A choice applies at once and is stored
 * for this kind of window; `on_change` lets a view do more with it.
 */
export function ThemePicker({ on_change }: { on_change?: (theme: ThemeId) => void }) {
  const current = use_window_theme();
  return (
    <div className="settings-choice-grid" role="radiogroup" aria-label="Theme">
      {THEMES.map((theme) => (
        <button
          key={theme.id}
          type="button"
          role="radio"
          className="theme-option"
          aria-checked={current === theme.id}
          onClick={() => {
            choose_theme(theme.id);
            on_change?.(theme.id);
          }}
        >
          {theme.label}
        </button>
      ))}
    </div>
  );
}
