/**
 * A window's surfaces: its `SurfaceConfig` written on the document element whenever it changes,
 * and the wallpaper layer, placed first in the window's content while a wallpaper is set. Every
 * window root (learning, workspace, study) renders it.
 */
import { useMemo } from 'react';
import { surface_style, use_surfaces } from '../learning/surfaces';
import { use_document_styling } from './document_styling';

export function WindowSurfaces() {
  const config = use_surfaces();
  const style = useMemo(() => surface_style(config), [config]);
  use_document_styling(null, style);
  return config.wallpaper ? <div className="app-wallpaper" aria-hidden="true" /> : null;
}
