/**
 * Where the backup file goes: the export pipeline's save path ("save" mode). Resolves to false
 * when the learner cancelled the save.
 */
import { deliver_file, is_cancellation } from '../export/delivery';

export async function deliver_backup(file_name: string, text: string): Promise<boolean> {
  try {
    await deliver_file(file_name, 'application/json', 'save', async () => new Blob([text], { type: 'application/json' }));
    return true;
  } catch (error) {
    if (is_cancellation(error)) return false;
    throw error;
  }
}
