import type { KeyField } from '../generation/provider_settings';

export interface ProviderKeyFieldsProps {
  /** The providers offered, in the order and with the labels the step shows. */
  providers: ReadonlyArray<readonly [KeyField, string]>;
  field: KeyField;
  onField: (field: KeyField) => void;
  keyText: string;
  onKey: (text: string) => void;
  placeholder: string;
}

/** The provider choice and the key field of the set-up steps. */
export function ProviderKeyFields({ providers, field, onField, keyText, onKey, placeholder }: ProviderKeyFieldsProps) {
  return (
    <>
      <label>
        Provider{' '}
        <select value={field} onChange={(e) => onField(e.target.value as KeyField)}>
          {providers.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label>
        API key{' '}
        <input type="password" autoComplete="off" placeholder={placeholder} value={keyText} onChange={(e) => onKey(e.target.value)} />
      </label>
    </>
  );
}
