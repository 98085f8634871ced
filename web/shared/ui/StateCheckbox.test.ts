import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref, withDirectives } from 'vue'
import { mount } from '@vue/test-utils'
import { vDismiss } from './dismiss'
import StateCheckbox from './StateCheckbox.vue'
import { pressEscape } from '@/shared/testing/keys'

describe('StateCheckbox', () => {
  it('shows the kept state, and a tick stored already leaves nothing for a dialog to ask about', async () => {
    const close = vi.fn()
    const stored = ref(false)
    const wrapper = mount(
      defineComponent({
        render: () =>
          withDirectives(
            h('div', { class: 'overlay' }, [
              h('div', { class: 'dialog-box' }, [h(StateCheckbox, { checked: stored.value, onToggle: () => (stored.value = !stored.value) })]),
            ]),
            [[vDismiss, close]],
          ),
      }),
      { attachTo: document.body },
    )
    const box = wrapper.get('input[type=checkbox]').element as HTMLInputElement
    box.checked = true
    box.dispatchEvent(new Event('change', { bubbles: true }))
    await nextTick()
    expect([stored.value, box.checked]).toEqual([true, true])
    pressEscape(box)
    await nextTick()
    expect(document.querySelector('[data-test="discard-prompt"]')).toBeNull()
    expect(close).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })
})
