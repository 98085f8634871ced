import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { greetingFor } from './greeting'

vi.mock('vue-router', () => ({ useRouter: () => ({ push: vi.fn() }) }))

describe('home greeting', () => {
  it.each([
    [11, 'Günaydın'],
    [12, 'İyi günler'],
    [17, 'İyi günler'],
    [18, 'İyi akşamlar'],
  ])('at %i o’clock: %s', (hour, greeting) => expect(greetingFor(hour)).toBe(greeting))

  afterEach(() => vi.useRealTimers())

  it('follows the clock while the view stays open', async () => {
    vi.useFakeTimers({ now: new Date(2026, 4, 4, 11, 59, 30) })
    setActivePinia(createPinia())
    const HomeView = (await import('./HomeView.vue')).default
    const wrapper = mount(HomeView)
    expect(wrapper.find('[data-test="home-greeting"]').text()).toContain('Günaydın')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(wrapper.find('[data-test="home-greeting"]').text()).toContain('İyi günler')
    wrapper.unmount()
  })
})
