/**
 * Where the backup file goes: the one place the settings window hands its file to the program's
 * save path. Inside the desktop shell the save-file dialog writes it; in a browser it downloads.
 * Resolves to false when the learner cancelled the save.
 */
import { in_desktop_shell, invoke } from '../host';

export async function deliver_backup(file_name: string, text: string): Promise<boolean> {
  if (in_desktop_shell()) return (await invoke<boolean>('save_exported_file', { defaultName: file_name, contents: text })) === true;
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = file_name;
    link.click();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return true;
}
