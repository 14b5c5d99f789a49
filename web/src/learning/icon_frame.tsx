import type { ReactNode } from 'react';

/** The frame of every line icon: the icon is only its paths, stroked in the current text colour. */
export function icon_frame(size = 18, class_name: string | undefined, paths: ReactNode) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={class_name}
      aria-hidden="true"
      focusable="false"
    >
      {paths}
    </svg>
  );
}
