import { useCallback } from 'react';
import { MirroredSetting, use_cell } from '../../model/settings_store';
import { normalise_learning_presets, type LearningPresets } from './presets';

// The presets chosen for new courses, one value per window; a window that could not read the
// stored value never writes over it.
const presets = new MirroredSetting<LearningPresets>({
  key: 'learningPresets',
  mirror: 'quillmoor-learning-presets',
  normalise: normalise_learning_presets,
  write_missing: true,
});

export async function load_learning_presets(): Promise<LearningPresets> {
  return (await presets.load()).value;
}

export function save_learning_presets(value: LearningPresets): Promise<LearningPresets> {
  return presets.save(value);
}

export function current_learning_presets(): LearningPresets {
  return presets.cell.get();
}

export function on_learning_presets_change(listener: (value: LearningPresets) => void): () => void {
  return presets.cell.subscribe(listener);
}

export function use_learning_presets(): [LearningPresets, (value: LearningPresets) => void] {
  const value = use_cell(presets.cell, load_learning_presets);
  const set = useCallback((next: LearningPresets) => {
    save_learning_presets(next).catch(() => {});
  }, []);
  return [value, set];
}
