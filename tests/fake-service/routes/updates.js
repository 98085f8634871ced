// The update check of the service, the updater's manifest and the package files it names.
import { bytes, error, json } from '../reply.js';
import { compareVersions } from '../semver.js';

export default [
  {
    method: 'GET',
    path: '/api/app/updates/check',
    // Asked at every start, signed in or not.
    public: true,
    handle: ({ state, query }) => {
      const { release } = state;
      const current = query.get('current') ?? '0.0.0';
      return json(200, {
        updateAvailable: compareVersions(release.version, current) > 0,
        version: release.version,
        pubDate: release.pubDate,
        notes: release.notes,
        hard: release.hard,
        minSupported: release.minSupported,
      });
    },
  },
  {
    method: 'GET',
    path: '/updates/latest.json',
    handle: ({ state }) => {
      const { release } = state;
      return json(200, {
        version: release.version,
        notes: release.notes,
        pub_date: release.pubDate,
        platforms: release.platforms,
      });
    },
  },
  {
    method: 'GET',
    path: '/updates/files/:name',
    handle: ({ state, params }) => {
      const file = state.files[params.name];
      return file === undefined ? error(404, 'no such package') : bytes(200, Buffer.from(file, 'base64'));
    },
  },
];
