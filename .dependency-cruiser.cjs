// The front end's layers, with imports pointing only downward: web/app composes the features of
// web/views, which stand on web/shared, which stands on web/services and web/platform.
module.exports = {
  forbidden: [
    {
      name: 'feature-imports-app',
      comment: 'A feature stands on web/shared; only the composition root in web/app knows the features.',
      severity: 'error',
      from: { path: '^web/views/' },
      to: { path: '^web/app/' },
    },
    {
      name: 'feature-imports-feature',
      comment: 'A feature reaches another only through a seam in web/shared/featureSeams.ts.',
      severity: 'error',
      from: { path: '^web/views/([^/]+)/' },
      to: { path: '^web/views/', pathNot: '^web/views/$1/' },
    },
    {
      name: 'shared-imports-upward',
      comment: 'web/shared is what every feature uses: it imports no feature and nothing of web/app.',
      severity: 'error',
      from: { path: '^web/shared/' },
      to: { path: '^web/(app|views)/' },
    },
    {
      name: 'services-or-platform-import-upward',
      comment: 'web/services and web/platform are the bottom layer.',
      severity: 'error',
      from: { path: '^web/(services|platform)/' },
      to: { path: '^web/(app|views|shared)/' },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    tsConfig: { fileName: 'tsconfig.json' },
    tsPreCompilationDeps: true,
  },
}
