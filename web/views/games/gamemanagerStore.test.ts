// @vitest-environment node
// The store against the fake service, through the real REST client.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

// The fake service loads its routes from files, so this runs in Node; the REST client only needs
// a window to announce reachability on.
const target = vi.hoisted(() => {
  ;(globalThis as { window?: EventTarget }).window ??= new EventTarget()
  return { base: '', token: 'gm-token' }
})
vi.mock('@/services/config', () => ({
  get API_BASE() {
    return target.base
  },
  SERVICE_ORIGIN: '',
  API_BASE_ORIGIN: '',
  PUBLIC_WEB: '',
  SITE_URL: '',
}))
vi.mock('@/services/tokenStore', () => ({ tokenStore: { get: async () => target.token, set: async () => {}, clear: async () => {} } }))

// @ts-expect-error plain JS module of the test fake
const { startFakeService } = await import('../../../tests/fake-service/server.js')
const { useGameManagerStore } = await import('./gamemanagerStore')
const { gameManagerApi } = await import('./gameManagerApi')
const { failureText } = await import('./gameRules')

// eslint-disable-next-line @typescript-eslint/no-explicit-any
let service: any

beforeAll(async () => {
  service = await startFakeService({ allowedOrigins: [] })
  target.base = `${service.url}/api`
})
afterAll(() => service?.close())

const flags = (on: string[]) => Object.fromEntries(on.map((f) => [f, true]))

beforeEach(() => {
  service.reset()
  service.state.sessions[target.token] = { id: 2, username: 'mehmet' }
  service.state.gamemanager = {
    nextId: 100,
    friends: { 1: [2] },
    projects: [
      {
        id: 12,
        name: 'Space Empire',
        description: '',
        domain: 'play.example.com',
        isActive: true,
        ownerId: 1,
        apiKey: 'gm_key',
        languages: ['tr'],
        platforms: ['android'],
        createdAt: '2024-01-01T00:00:00Z',
        members: [{ id: 5, userId: 2, role: 'maintainer', invitedAt: '2024-01-02T00:00:00Z', ...flags(['canViewVersions']) }],
        versions: [{ id: 7, platform: 'android', updatedAt: '2024-01-03T00:00:00Z', versions: [] }],
        errors: [{ id: 8, code: 'E1', isActive: true, messages: {}, platforms: null }],
        warnings: [],
        maintenance: { isEnabled: false, messages: {}, variables: {}, defaultLanguage: 'tr', bypassIps: [] },
      },
    ],
  }
  setActivePinia(createPinia())
})

const paths = async () => (service.requests as Array<{ method: string; path: string }>).map((r) => `${r.method} ${r.path}`)

describe('gamemanager store', () => {
  it('opens a project and loads only the lists its flags allow', async () => {
    const store = useGameManagerStore()
    expect(await store.open(12)).toBe(true)
    expect(store.project?.role).toBe('maintainer')
    expect(store.versions.map((s) => s.id)).toEqual([7])
    expect(store.members.map((m) => m.username)).toEqual(['mehmet'])
    expect(await paths()).toEqual(
      expect.arrayContaining(['GET /api/gamemanager/projects/12/versions', 'GET /api/gamemanager/projects/12/members']),
    )
    expect((await paths()).filter((p) => /errors|warnings|maintenance/.test(p))).toEqual([])
  })

  it('elevates an admin whose flags are all off', async () => {
    service.state.gamemanager.projects[0].members[0] = { id: 5, userId: 2, role: 'admin', invitedAt: '' }
    const store = useGameManagerStore()
    await store.loadProjects()
    expect(store.projects[0]).toMatchObject({ canViewMaintenance: true, canUseApiTester: true, canAddMembers: true })
    expect(await store.open(12)).toBe(true)
    expect(store.errors.map((e) => e.code)).toEqual(['E1'])
    expect(store.maintenance?.defaultLanguage).toBe('tr')
  })

  it('answers false for a project it cannot see', async () => {
    expect(await useGameManagerStore().open(99)).toBe(false)
  })

  it('keeps the previous list when a load fails', async () => {
    const store = useGameManagerStore()
    await store.open(12)
    service.failures.push({ path: '/api/gamemanager/projects/12/versions', status: 500, body: { error: 'boom' } })
    await store.loadVersions()
    expect(store.versions.map((s) => s.id)).toEqual([7])
    await store.loadProjects()
    service.failures.push({ path: '/api/gamemanager/projects', status: 200, body: { data: null, message: '' }, times: 1 })
    await store.loadProjects()
    expect(store.projects.map((p) => p.id)).toEqual([12])
  })
})

describe('failure text', () => {
  it('prefers the service error, then the message, then the fixed text', async () => {
    const refused = await gameManagerApi.createVersion(12, { platform: 'ios', versions: [{ version: '1' }] })
    expect(failureText(refused, 'Kaydedilemedi')).toBe('Bu işlem için yetkin yok')
    expect(failureText({ ok: true, data: { message: 'olmadı' } }, 'Kaydedilemedi')).toBe('olmadı')
    expect(failureText({ ok: true, data: {} }, 'Kaydedilemedi')).toBe('Kaydedilemedi')
  })
})
