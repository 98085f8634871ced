// @vitest-environment node
// The fake's community feed and app store: uploads kept as files and served back, paging and
// filters, and changes only by the author.
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const fake = useFakeService({ sessions: [['tok-a', { id: 1, username: 'deniz' }], ['tok-b', { id: 2, username: 'ece' }]] });

async function call(token, method, path, body) {
  const form = body instanceof FormData;
  const response = await fetch(`${fake.service.url}/api${path}`, {
    method,
    headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...(body && !form ? { 'content-type': 'application/json' } : {}) },
    body: form ? body : body ? JSON.stringify(body) : undefined,
  });
  const type = response.headers.get('content-type') ?? '';
  const raw = Buffer.from(await response.arrayBuffer());
  return { status: response.status, body: type.includes('json') && raw.length ? JSON.parse(raw.toString('utf8')) : raw };
}

function formOf(fields, file) {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) form.append(name, value);
  if (file) form.append('file', new Blob([file.text]), file.name);
  return form;
}

describe('fake community feed', () => {
  it('pages and filters scripts, serves the uploaded bytes and counts downloads', async () => {
    for (const [title, category] of [['Yedek', 'script'], ['Nginx ayarı', 'config'], ['Yedek 2', 'script']]) {
      const made = await call('tok-a', 'POST', '/community', formOf({ title, description: '', category }, { name: `${title}.sh`, text: title }));
      expect(made.status).toBe(200);
    }
    expect((await call('tok-a', 'POST', '/community', formOf({ title: 'x', description: '', category: 'script' }))).status).toBe(400);
    const page = (await call(null, 'GET', '/community?page=2&pageSize=2')).body;
    expect(page).toMatchObject({ total: 3, totalPages: 2 });
    expect(page.scripts.map((s) => s.title)).toEqual(['Yedek']);
    expect((await call(null, 'GET', '/community?page=1&pageSize=20&category=script&search=YEDEK%202')).body.scripts.map((s) => s.title)).toEqual(['Yedek 2']);

    const [first] = (await call(null, 'GET', '/community?page=1&pageSize=20&search=nginx')).body.scripts;
    expect(first).toMatchObject({ fileName: 'Nginx ayarı.sh', fileSize: 'Nginx ayarı'.length + 1, downloadCount: 0, authorName: 'deniz', userId: 1 });
    expect((await call(null, 'GET', `/community/${first.id}/download`)).body.toString('utf8')).toBe('Nginx ayarı');
    expect((await call(null, 'GET', `/community/${first.id}`)).body.downloadCount).toBe(1);
  });

  it('lets only the uploader edit or delete; comments count and likes toggle', async () => {
    const script = (await call('tok-a', 'POST', '/community', formOf({ title: 'A', description: '', category: 'tool' }, { name: 'a.txt', text: 'a' }))).body;
    expect((await call('tok-b', 'PUT', `/community/${script.id}`, formOf({ title: 'B', description: '', category: 'tool' }))).status).toBe(403);
    expect((await call('tok-b', 'DELETE', `/community/${script.id}`)).status).toBe(403);
    expect((await call('tok-a', 'PUT', `/community/${script.id}`, formOf({ title: 'B', description: 'd', category: 'tool' }))).body).toMatchObject({ title: 'B', fileName: 'a.txt' });

    const comment = (await call('tok-b', 'POST', `/community/${script.id}/comments`, { comment: ' iyi ' })).body;
    expect(comment).toMatchObject({ comment: 'iyi', authorName: 'ece', likeCount: 0, isLiked: false });
    expect((await call('tok-a', 'POST', `/community/comments/${comment.id}/like`)).body).toEqual({ liked: true, likeCount: 1 });
    expect((await call('tok-a', 'POST', `/community/comments/${comment.id}/like`)).body).toEqual({ liked: false, likeCount: 0 });
    expect((await call('tok-a', 'GET', `/community/${script.id}`)).body).toMatchObject({ commentCount: 1, comments: [{ comment: 'iyi' }] });
    expect((await call('tok-b', 'GET', '/community/mine')).body).toEqual([]);
    expect((await call('tok-a', 'DELETE', `/community/${script.id}`)).status).toBe(200);
    expect((await call(null, 'GET', `/community/${script.id}`)).status).toBe(404);
  });
});

describe('fake community apps', () => {
  it('keeps versions with per-platform files, serves them and counts downloads', async () => {
    const app = (await call('tok-a', 'POST', '/community-apps', { name: ' Yedekçi ', categoryId: 1, repoUrl: 'https://example.com/r' })).body;
    expect(app).toMatchObject({ name: 'Yedekçi', categoryName: 'Geliştirici Araçları', latestVersion: null, media: [] });
    expect((await call('tok-b', 'POST', `/community-apps/${app.id}/versions`, { version: '1.0.0' })).status).toBe(403);
    const version = (await call('tok-a', 'POST', `/community-apps/${app.id}/versions`, { version: ' 1.0.0 ', changelog: '- ilk' })).body;
    expect((await call('tok-a', 'POST', `/community-apps/versions/${version.id}/files`, formOf({ fileType: 'installer', platform: 'beos' }, { name: 'x', text: 'x' }))).status).toBe(400);
    const file = (await call('tok-a', 'POST', `/community-apps/versions/${version.id}/files`, formOf({ fileType: 'installer', platform: 'linux' }, { name: 'y.AppImage', text: 'ELF' }))).body;
    await call('tok-a', 'POST', `/community-apps/versions/${version.id}/files`, formOf({ fileType: 'archive' }, { name: 'y.zip', text: 'PK' }));
    expect((await call('tok-a', 'POST', `/community-apps/${app.id}/media`, formOf({ mediaType: 'screenshot' }, { name: 's.png', text: 'PNG' }))).status).toBe(200);

    expect((await call(null, 'GET', `/community-apps/${app.id}/versions`)).body).toEqual([{
      id: version.id, version: '1.0.0', changelog: '- ilk', createdAt: version.createdAt,
      files: [
        { id: file.id, fileName: 'y.AppImage', fileSize: 3, fileType: 'installer', platform: 'linux' },
        { id: file.id + 1, fileName: 'y.zip', fileSize: 2, fileType: 'archive', platform: '' },
      ],
    }]);
    expect((await call(null, 'GET', `/community-apps/files/${file.id}/download`)).body.toString()).toBe('ELF');
    const listed = (await call(null, 'GET', '/community-apps?categoryId=1&sort=downloads&page=1&pageSize=20')).body;
    expect(listed.apps).toHaveLength(1);
    expect(listed.apps[0]).toMatchObject({ downloadCount: 1, latestVersion: '1.0.0' });
    const [media] = listed.apps[0].media;
    expect((await call(null, 'GET', `/community-apps/media/${media.id}/serve`)).body.toString()).toBe('PNG');
    expect((await call(null, 'GET', '/community-apps?categoryId=2&page=1&pageSize=20')).body.apps).toEqual([]);
  });

  it('takes a rating of 1 to 5 or none, and only the author deletes an app', async () => {
    const app = (await call('tok-a', 'POST', '/community-apps', { name: 'A' })).body;
    for (const rating of [0, 6, 2.5, '4']) {
      expect((await call('tok-b', 'POST', `/community-apps/${app.id}/comments`, { comment: 'x', rating })).status).toBe(400);
    }
    await call('tok-b', 'POST', `/community-apps/${app.id}/comments`, { comment: 'iyi', rating: 5 });
    await call('tok-b', 'POST', `/community-apps/${app.id}/comments`, { comment: 'puansız' });
    expect((await call(null, 'GET', `/community-apps/${app.id}/comments?page=1`)).body.comments.map((c) => [c.comment, c.rating])).toEqual([
      ['puansız', null], ['iyi', 5],
    ]);
    expect((await call('tok-b', 'DELETE', `/community-apps/${app.id}`)).status).toBe(403);
    expect((await call('tok-a', 'DELETE', `/community-apps/${app.id}`)).status).toBe(200);
    expect((await call('tok-a', 'GET', '/community-apps/my-apps')).body).toEqual([]);
  });
});
