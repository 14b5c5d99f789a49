/**
 * Small read-outs the learning window's views share: how long ago something happened (recent
 * lists) and the folder a path lies in.
 */

/** "just now", "5 min ago", "an hour ago", "yesterday", "3 days ago", "2 months ago". */
export function relative_time(then: number, now: number = Date.now()): string {
  const minutes = Math.round((now - then) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return hours === 1 ? 'an hour ago' : `${hours} hours ago`;
  const days = Math.round(minutes / 1440);
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days} days ago`;
  const months = Math.round(minutes / (1440 * 30));
  return months === 1 ? 'a month ago' : `${months} months ago`;
}

/**
 * The folder a path lies in, with the path's own separator ("\" when it holds one); the path
 * itself when it names no folder. A leading separator ("/home", "\\server") is kept.
 */
export function parent_folder(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== '');
  pieces.pop();
  if (pieces.length === 0) return path;
  const lead = /^[\\/]*/.exec(path)?.[0] ?? '';
  return lead + pieces.join(path.includes('\\') ? '\\' : '/');
}
