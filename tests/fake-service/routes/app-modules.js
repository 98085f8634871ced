// Module gating document (no sign-in needed).
import { json } from '../reply.js';

export default [
  {
    method: 'GET',
    path: '/api/app-modules',
    public: true,
    handle: ({ state }) => json(200, state.modules, { 'cache-control': 'no-store' }),
  },
];
