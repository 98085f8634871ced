import { afterEach, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref, resolveDirective, withDirectives } from 'vue'
import PrimeVue from 'primevue/config'
import { quietTooltip } from './tooltip'
import { themeOptions } from './theme'

afterEach(() => {
  document.body.innerHTML = ''
})

// A field and a button with a tooltip, drawn by one render: each key typed re-renders both.
const Page = defineComponent({
  setup() {
    const typed = ref('')
    const label = ref('Sabitle')
    return { typed, label }
  },
  render() {
    const tooltip = resolveDirective('tooltip')!
    return h('div', [
      h('input', { value: this.typed, 'data-test': 'field', onInput: (event: Event) => (this.typed = (event.target as HTMLInputElement).value) }),
      withDirectives(h('button', { 'data-test': 'pin' }, 'x'), [[tooltip, this.label]]),
    ])
  },
})

it('types without rewriting the page’s style sheets, and still follows a changed tooltip text', async () => {
  const wrapper = mount(Page, { attachTo: document.body, global: { plugins: [[PrimeVue, { theme: themeOptions() }]], directives: { tooltip: quietTooltip } } })
  await nextTick()
  let rewrites = 0
  const watcher = new MutationObserver((records) => (rewrites += records.filter((r) => r.target.nodeName === 'STYLE' || r.target.parentNode?.nodeName === 'STYLE').length))
  watcher.observe(document.head, { subtree: true, childList: true, characterData: true })
  for (const text of ['a', 'ab', 'abc']) await wrapper.get('[data-test=field]').setValue(text)
  await new Promise((resolve) => setTimeout(resolve))
  watcher.disconnect()
  expect(rewrites).toBe(0)

  wrapper.vm.label = 'Sabitlemeyi kaldır'
  await nextTick()
  expect((wrapper.get('[data-test=pin]').element as HTMLElement & { $_ptooltipValue?: string }).$_ptooltipValue).toBe('Sabitlemeyi kaldır')
  wrapper.unmount()
})
