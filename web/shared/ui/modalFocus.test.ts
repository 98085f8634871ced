import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref, withDirectives, type VNode } from 'vue'
import { mount } from '@vue/test-utils'
import { vDismiss } from './dismiss'
import ConfirmDialog from './ConfirmDialog.vue'

function pressTab(shift = false): boolean {
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true })
  ;(document.activeElement ?? document.body).dispatchEvent(event)
  return event.defaultPrevented
}

const active = () => (document.activeElement as HTMLElement | null)?.dataset.name ?? document.activeElement?.textContent?.trim()

// A page with a link and the button that opens the dialog, as the frame and a view draw them.
function page(dialog: () => VNode | null, open: { value: boolean }) {
  return mount(
    defineComponent({
      render: () =>
        h('div', { id: 'frame' }, [
          h('nav', [h('a', { href: '#/media', 'data-name': 'media' }, 'Medya')]),
          h('main', [h('button', { 'data-name': 'opener', onClick: () => (open.value = true) }, 'Sil'), open.value ? dialog() : null]),
        ]),
    }),
    { attachTo: document.body },
  )
}

const box = (children: VNode[], attrs: Record<string, unknown> = {}) =>
  withDirectives(h('div', { class: 'overlay' }, [h('div', { class: 'dialog-box', ...attrs }, children)]), [[vDismiss, () => {}]])

describe('a dialog on screen holds the keyboard', () => {
  it.each([
    {
      kind: 'a confirmation (no field): its safe button',
      dialog: () => h(ConfirmDialog, { modelValue: true, title: 'Silinsin mi?', danger: true, okLabel: 'Sil' }),
      focused: 'Vazgeç',
      stops: ['Vazgeç', 'Sil'],
    },
    {
      kind: 'a dialog without role: its first field',
      dialog: () =>
        box([h('h3', 'Yeni tablo'), h('input', { 'data-name': 'name' }), h('button', { class: 'btn' }, 'Vazgeç'), h('button', { class: 'btn btn--accent' }, 'Oluştur')]),
      focused: 'name',
      stops: ['name', 'Vazgeç', 'Oluştur'],
    },
    {
      kind: 'a picture viewer (nothing to press): the box itself',
      dialog: () => box([h('img', { alt: 'resim' })], { 'aria-label': 'resim' }),
      focused: undefined,
      stops: [],
    },
  ])('$kind takes the focus, keeps Tab inside, makes the page inert and gives the focus back', async ({ dialog, focused, stops }) => {
    const open = ref(false)
    const wrapper = page(dialog, open)
    const opener = wrapper.get('[data-name="opener"]').element as HTMLElement
    opener.focus()
    opener.click()
    await nextTick()

    const dialogBox = wrapper.get('.dialog-box').element as HTMLElement
    expect(dialogBox.getAttribute('role')).toBe('dialog')
    expect(dialogBox.getAttribute('aria-modal')).toBe('true')
    const name = dialogBox.getAttribute('aria-label') ?? document.getElementById(dialogBox.getAttribute('aria-labelledby') ?? '')?.textContent
    expect(name).toBeTruthy()
    if (focused) expect(active()).toBe(focused)
    else expect(document.activeElement).toBe(dialogBox)

    // Past the last stop to the first, before the first to the last; in between the browser walks.
    const controls = wrapper.findAll('.dialog-box input, .dialog-box button').map((found) => found.element as HTMLElement)
    if (stops.length) {
      controls[controls.length - 1].focus()
      expect(pressTab()).toBe(true)
      expect(active()).toBe(stops[0])
      expect(pressTab(true)).toBe(true)
      expect(active()).toBe(stops[stops.length - 1])
      controls[0].focus()
      expect(pressTab()).toBe(false)
    } else {
      expect(pressTab()).toBe(true)
      expect(document.activeElement).toBe(dialogBox)
    }

    // Behind the overlay nothing takes a key or a click.
    expect(wrapper.get('nav').attributes('inert')).toBe('')
    expect(opener.hasAttribute('inert')).toBe(true)

    open.value = false
    await nextTick()
    expect(document.activeElement).toBe(opener)
    expect(document.querySelectorAll('[inert]')).toHaveLength(0)
    wrapper.unmount()
  })
})
