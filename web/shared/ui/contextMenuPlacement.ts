// Where a context menu opens: at the pointer, moved inwards so it stays inside the window.

export const MENU_WIDTH = 190
export const MENU_ITEM_HEIGHT = 34
export const MENU_PADDING = 12
export const MENU_MARGIN = 8

export interface Viewport {
  width: number
  height: number
}

/** The window's inner size; 1280 by 800 when there is no window. */
function currentViewport(): Viewport {
  if (typeof window === 'undefined') return { width: 1280, height: 800 }
  return { width: window.innerWidth, height: window.innerHeight }
}

export function menuHeight(itemCount: number): number {
  return itemCount * MENU_ITEM_HEIGHT + MENU_PADDING
}

/** Top-left corner of a menu of `itemCount` items opened at the pointer position (x, y). */
export function placeContextMenu(x: number, y: number, itemCount: number, viewport: Viewport = currentViewport()) {
  const left = Math.min(Math.max(x, MENU_MARGIN), viewport.width - MENU_WIDTH - MENU_MARGIN)
  const top = Math.min(Math.max(y, MENU_MARGIN), viewport.height - menuHeight(itemCount) - MENU_MARGIN)
  return { left, top }
}
