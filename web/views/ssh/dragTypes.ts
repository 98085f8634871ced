// Drag data of the SSH view. A saved connection travels as its profile id only (drag data is
// readable by other programs on the desktop); the drop looks the profile up again.
export const CONN_DRAG_TYPE = 'application/x-ssh-conn'
export const PANE_DRAG_TYPE = 'application/x-ssh-pane'
