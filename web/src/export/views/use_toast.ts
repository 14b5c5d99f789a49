// A toast that disappears 9 s after it was set; a newer toast restarts the time.

import { useCallback, useEffect, useRef, useState } from 'react';

export const TOAST_MS = 9000;

export function use_toast(): [string | null, (message: string | null) => void] {
  const [toast, set_toast] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((message: string | null) => {
    clearTimeout(timer.current);
    set_toast(message);
    if (message) timer.current = setTimeout(() => set_toast(null), TOAST_MS);
  }, []);
  return [toast, show];
}
