// What the exports need from the floors above them (diagram drawing, the small local model),
// handed down once at start-up.

export interface ExportHelpers {
  /** A Mermaid diagram as SVG text, drawn in the print colours. */
  render_mermaid_for_print(source: string): Promise<string>;
  /** The structural model's answer to a prompt as parsed JSON, or null. */
  ask_structural_json(prompt: string): Promise<unknown>;
}

const NONE: ExportHelpers = {
  render_mermaid_for_print: () => Promise.reject(new Error('Diagrams cannot be drawn here.')),
  ask_structural_json: async () => null,
};

let helpers: ExportHelpers = NONE;

export function provide_export_helpers(given: Partial<ExportHelpers>): void {
  helpers = { ...helpers, ...given };
}

export function export_helpers(): ExportHelpers {
  return helpers;
}
