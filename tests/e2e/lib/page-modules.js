// Front-end modules that tests run inside the program's window (see page-bundle.js):
// code that no view of the app calls yet, taken from the front end's own source.
export { uploadViaShell } from '@/services/shellUpload';
export { apiClient } from '@/services/apiClient';
export { tokenStore } from '@/services/tokenStore';
export { createPinia, setActivePinia } from 'pinia';
export { useDownloadsStore } from '@/shared/downloads/downloads';
export { openStoreFile } from '@/services/storeFiles';
// The database view's reading of answers and its two export formats, for round trips of exports.
export { databaseApi } from '@/views/db/databaseApi';
export { binaryColumns, selectAllStatement, toCsv, toInserts } from '@/views/db/dbRules';
