// The storage search of the frame's search box. The fake matches names case-insensitively.
import { json } from '../reply.js';

export default [
  {
    method: 'GET',
    path: '/api/storage/search',
    handle: ({ state, query }) => {
      const wanted = (query.get('q') ?? '').toLocaleLowerCase('tr-TR');
      const limit = Number.parseInt(query.get('limit') ?? '20', 10) || 20;
      const results = state.storage.filter((item) => item.name.toLocaleLowerCase('tr-TR').includes(wanted));
      return json(200, { results: results.slice(0, limit) });
    },
  },
];
