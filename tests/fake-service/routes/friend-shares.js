// Shares made to the user; hidden ones only when asked for.
import { json } from '../reply.js';

export default [
  {
    method: 'GET',
    path: '/api/friend-shares/shared-with-me',
    handle: ({ state, query }) => {
      const includeHidden = query.get('includeHidden') === 'true';
      return json(200, { shares: state.shares.filter((share) => includeHidden || !share.hidden) });
    },
  },
];
