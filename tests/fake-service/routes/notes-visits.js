// Visit and departure reports of the notes service; the fake only records them (request log).
export default [
  { method: 'POST', path: '/api/notes/visit', handle: () => undefined },
  { method: 'POST', path: '/api/notes/leave', handle: () => undefined },
];
