// Where an item drawn out of a longer list stands, told to assistive technology: its place among
// all the list's items and the list's length, not only among the few items drawn.
export function listItemPlace(index: number, size: number) {
  return { role: 'listitem', 'aria-setsize': size, 'aria-posinset': index + 1 }
}
