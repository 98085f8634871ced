import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const invoke = vi.hoisted(() => vi.fn())
const shell = vi.hoisted(() => ({ on: true }))
vi.mock('@/platform', () => ({ invoke, isShell: () => shell.on }))

const { browserDeviceName, deviceHeaders, devicePlatformOf, getDeviceInfo, resetDeviceInfo } = await import('./deviceInfo')

type Answers = Record<string, unknown>

function answering(answers: Answers) {
  invoke.mockImplementation(async (name: string) => {
    const answer = answers[name]
    if (answer instanceof Error) throw answer
    return answer
  })
}

beforeEach(() => {
  shell.on = true
  resetDeviceInfo()
  invoke.mockReset()
})
afterEach(() => resetDeviceInfo())

describe('device identity inside the shell', () => {
  it.each([
    ['windows-x86_64', 'windows'],
    ['darwin-aarch64', 'macos'],
    ['macos', 'macos'],
    ['android', 'android'],
    ['ios', 'ios'],
    ['linux-x86_64', 'linux'],
    ['freebsd', 'linux'],
  ])('app_platform %s → %s', (answer, platform) => {
    expect(devicePlatformOf(answer)).toBe(platform)
  })

  it.each<[string, Answers, { deviceName: string; platform: string }]>([
    [
      'the registered sync device first',
      { app_platform: 'linux-x86_64', sync_config: { deviceId: 'd1', name: 'Çalışma masası' }, app_hostname: 'host' },
      { deviceName: 'Çalışma masası', platform: 'linux' },
    ],
    [
      'the host name without a registered device',
      { app_platform: 'linux-x86_64', sync_config: { name: 'eski' }, app_hostname: 'host' },
      { deviceName: 'host', platform: 'linux' },
    ],
    [
      'the fallback when every command fails',
      { app_platform: new Error('x'), sync_config: new Error('x'), app_hostname: new Error('x') },
      { deviceName: 'Bu bilgisayar', platform: 'linux' },
    ],
    [
      'darwin with nothing known',
      { app_platform: 'darwin-aarch64', sync_config: new Error('Command sync_config not found'), app_hostname: '' },
      { deviceName: 'Bu bilgisayar', platform: 'macos' },
    ],
    ['an android phone', { app_platform: 'android', sync_config: null, app_hostname: new Error('x') }, { deviceName: 'Android cihaz', platform: 'android' }],
  ])('%s', async (_, answers, expected) => {
    answering(answers)
    expect(await getDeviceInfo()).toEqual(expected)
  })

  it('is computed once per page', async () => {
    answering({ app_platform: 'linux', sync_config: null, app_hostname: 'host' })
    await getDeviceInfo()
    await getDeviceInfo()
    expect(invoke.mock.calls.filter(([name]) => name === 'app_platform')).toHaveLength(1)
  })
})

describe('device headers', () => {
  it('sends an ASCII name unchanged and any other percent-encoded, so the request can be built', async () => {
    answering({ app_platform: 'linux', sync_config: null, app_hostname: 'dev-box' })
    expect(await deviceHeaders()).toEqual({ 'X-Device-Name': 'dev-box', 'X-Device-Platform': 'linux' })

    resetDeviceInfo()
    answering({ app_platform: 'linux', sync_config: null, app_hostname: 'Ayşe’nin dizüstü' })
    const headers = await deviceHeaders()
    expect(decodeURIComponent(headers['X-Device-Name'])).toBe('Ayşe’nin dizüstü')
    expect(() => new Headers(headers)).not.toThrow()
  })
})

describe('in a browser', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0', 'Edge · Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0', 'Firefox · Linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 Version/17.2 Safari/605.1.15', 'Safari · macOS'],
    ['Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36', 'Chrome · Android'],
    ['curl/8.0', 'Tarayıcı'],
  ])('%s → %s', (agent, name) => {
    expect(browserDeviceName(agent)).toBe(name)
  })

  it('runs no command', async () => {
    shell.on = false
    expect((await getDeviceInfo()).platform).toBe('web')
    expect(invoke).not.toHaveBeenCalled()
  })
})
