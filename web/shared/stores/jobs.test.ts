import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick, ref, watch } from 'vue'
import { mount } from '@vue/test-utils'
import { trackCalls, trackJob } from '@/shared/trackJob'
import { FINISHED_JOB_LINGER_MS, groupJobsByPath, useJobsStore, type Job } from './jobs'

const job = (fields: Partial<Job> & Pick<Job, 'id'>): Job => ({
  label: fields.id,
  path: '/server/ssh',
  icon: 'pi pi-code',
  status: 'running',
  startedAt: 0,
  ...fields,
})

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('groupJobsByPath', () => {
  it('shows no progress and a counted label when one job of a page has no progress', () => {
    const [group] = groupJobsByPath([
      job({ id: 'a', label: 'sunucu-1', progress: 0.5, startedAt: 1 }),
      job({ id: 'b', label: 'sunucu-2', startedAt: 2 }),
    ])
    expect(group).toEqual({
      path: '/server/ssh',
      icon: 'pi pi-code',
      startedAt: 1,
      count: 2,
      label: '2 iş: sunucu-1, sunucu-2',
      cancellable: false,
      working: true,
    })
  })

  it.each<[string, Partial<Job>[], string[], boolean]>([
    ['work without progress', [{}], [], true],
    ['an idle session', [{ session: true }], [], false],
    ['a session with a call running', [{ session: true }], ['j0'], true],
    ['a call of another session', [{ session: true }], ['other'], false],
    ['an idle session beside work', [{ session: true }, {}], [], true],
  ])('a page with %s is working: %s', (_case, fields, calls, working) => {
    const [group] = groupJobsByPath(
      fields.map((f, index) => job({ id: `j${index}`, ...f })),
      new Set(calls),
    )
    expect(group.working).toBe(working)
  })

  it('averages the progress when every job has one, and orders pages by their oldest job', () => {
    const groups = groupJobsByPath([
      job({ id: 'a', path: '/tools/archive', icon: 'pi pi-box', progress: 0.2, startedAt: 1 }),
      job({ id: 'b', progress: 1, startedAt: 2, cancel: () => {} }),
      job({ id: 'c', path: '/tools/archive', progress: 0.6, startedAt: 3 }),
    ])
    expect(groups.map((g) => [g.path, g.count, g.progress, g.label, g.cancellable, g.icon])).toEqual([
      ['/tools/archive', 2, 0.4, '2 iş: a, c', false, 'pi pi-box'],
      ['/server/ssh', 1, 1, 'b', true, 'pi pi-code'],
    ])
  })
})

describe('jobs store', () => {
  it('starts with the current time, lets given fields win, and replaces a job with the same id', () => {
    vi.setSystemTime(1000)
    const jobs = useJobsStore()
    jobs.start({ id: 'x', label: 'eski', path: '/p', icon: 'i' })
    const started = jobs.start({ id: 'x', label: 'yeni', path: '/p', icon: 'i', startedAt: 5 })
    expect(started).toMatchObject({ label: 'yeni', status: 'running', startedAt: 5 })
    expect(jobs.jobs).toHaveLength(1)
    expect(jobs.running.map((j) => j.label)).toEqual(['yeni'])
  })

  it.each([
    ['done', 1],
    ['error', undefined],
  ])('finish with %s sets progress to %s and removes the job 1.5 s later', (status, progress) => {
    const jobs = useJobsStore()
    jobs.start({ id: 'x', label: 'l', path: '/p', icon: 'i', progress: 0.3 })
    jobs.finish('x', status, 'not')
    expect(jobs.jobs[0]).toMatchObject({ status, note: 'not' })
    expect(jobs.jobs[0].progress).toBe(progress)
    expect(jobs.running).toEqual([])

    vi.advanceTimersByTime(FINISHED_JOB_LINGER_MS - 1)
    expect(jobs.jobs).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(jobs.jobs).toEqual([])
  })

  it('jobs that finish together leave the list in one change, each after its own linger', () => {
    const jobs = useJobsStore()
    for (let i = 0; i < 300; i++) jobs.start({ id: `u${i}`, label: 'l', path: '/p', icon: 'i' })
    for (let i = 0; i < 299; i++) jobs.finish(`u${i}`)
    vi.advanceTimersByTime(500)
    jobs.finish('u299')
    const changes: number[] = []
    watch(() => jobs.jobs, (list) => changes.push(list.length), { flush: 'sync' })
    vi.advanceTimersByTime(FINISHED_JOB_LINGER_MS - 500)
    expect(changes).toEqual([1])
    vi.advanceTimersByTime(499)
    expect(jobs.jobs.map((job) => job.id)).toEqual(['u299'])
    vi.advanceTimersByTime(1)
    expect(changes).toEqual([1, 0])
  })

  it('keeps a job that was started again under the id of a finished one', () => {
    const jobs = useJobsStore()
    jobs.start({ id: 'x', label: 'l', path: '/p', icon: 'i' })
    jobs.finish('x')
    jobs.start({ id: 'x', label: 'again', path: '/p', icon: 'i' })
    vi.advanceTimersByTime(FINISHED_JOB_LINGER_MS)
    expect(jobs.running.map((j) => j.label)).toEqual(['again'])
  })

  it('cancelPath cancels every running job of the page in turn, past a failing one', async () => {
    vi.useRealTimers()
    const jobs = useJobsStore()
    const order: string[] = []
    jobs.start({ id: 'a', label: 'a', path: '/p', icon: 'i', cancel: () => Promise.reject(new Error('x')) })
    jobs.start({ id: 'b', label: 'b', path: '/p', icon: 'i', cancel: async () => void order.push('b') })
    jobs.start({ id: 'c', label: 'c', path: '/other', icon: 'i', cancel: () => order.push('c') })

    await jobs.cancelPath('/p')

    expect(order).toEqual(['b'])
    expect(jobs.running.map((j) => j.id)).toEqual(['c'])
  })
})

describe('trackJob', () => {
  it('runs the job while the condition holds and finishes it with the component', async () => {
    const connected = ref(true)
    const close = vi.fn()
    const Host = defineComponent({
      setup() {
        trackJob('ssh:1', connected, { label: () => 'sunucu', path: '/server/ssh', icon: 'pi pi-code', close })
        return () => h('div')
      },
    })
    const jobs = useJobsStore()
    const wrapper = mount(Host)

    expect(jobs.running).toMatchObject([{ id: 'ssh:1', label: 'sunucu', cancel: close }])
    connected.value = false
    await nextTick()
    expect(jobs.running).toEqual([])
    connected.value = true
    await nextTick()
    expect(jobs.running).toHaveLength(1)

    wrapper.unmount()
    expect(jobs.running).toEqual([])
  })

  it('holds a form open: its job is a session with no call running', () => {
    const Host = defineComponent({
      setup() {
        trackJob('form', true, { label: 'Form', path: '/p', icon: 'i' })
        return () => h('div')
      },
    })
    mount(Host)
    expect(useJobsStore().byPath).toMatchObject([{ path: '/p', working: false }])
  })
})

describe('trackCalls', () => {
  it('works the session while its calls run, from before it starts, and stops with the component', async () => {
    const loading = ref(true)
    const Host = defineComponent({
      setup() {
        trackCalls('db', loading)
        return () => h('div')
      },
    })
    const jobs = useJobsStore()
    const wrapper = mount(Host)
    jobs.start({ id: 'db', label: 'Veritabanı: yerel', path: '/server/database', icon: 'i', session: true })
    const working = () => jobs.byPath[0]?.working
    expect(working()).toBe(true)
    loading.value = false
    await nextTick()
    expect(working()).toBe(false)
    loading.value = true
    await nextTick()
    expect(working()).toBe(true)
    wrapper.unmount()
    expect(working()).toBe(false)
  })
})

describe('at sign-out', () => {
  it('cancels every job of the user before the page goes; the device’s own work goes on', async () => {
    const { endUserWork } = await import('@/shared/signOut')
    const jobs = useJobsStore()
    const closed: string[] = []
    jobs.start({ id: 'db-session', label: 'Veritabanı: a', path: '/server/database', icon: 'pi', session: true, cancel: () => void closed.push('db') })
    jobs.start({ id: 'redis-session', label: 'Redis: a', path: '/server/redis', icon: 'pi', session: true, cancel: async () => void closed.push('redis') })
    jobs.start({ id: 'archive-create', label: 'Arşiv', path: '/tools/archive', icon: 'pi', deviceWide: true, cancel: () => void closed.push('archive') })
    await endUserWork()
    expect(closed.sort()).toEqual(['db', 'redis'])
  })
})
