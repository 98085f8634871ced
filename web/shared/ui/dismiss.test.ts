import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, ref, withDirectives } from 'vue'
import { mount } from '@vue/test-utils'
import { dialogOpen, trackEdits, vDismiss } from './dismiss'
import { pressEscape } from '@/shared/testing/keys'

// Two stacked dialogs (overlay and box, as the views draw them) and a popover.
function stack(closes: { lower: () => void; upper: () => void; popover: () => void }) {
  const overlay = (name: string, close: () => void) =>
    withDirectives(h('div', { class: 'overlay', 'data-name': name }, [h('div', { class: 'dialog-box' }, [h('input')])]), [
      [vDismiss, close],
    ])
  const popover = () => withDirectives(h('div', { class: 'popover' }, 'içerik'), [[vDismiss, closes.popover, '', { outside: true }]])
  return mount(defineComponent({ render: () => h('div', [overlay('lower', closes.lower), overlay('upper', closes.upper), popover()]) }), {
    attachTo: document.body,
  })
}

describe('v-dismiss', () => {
  it('closes only the layer on top with Escape, and nothing when the key was claimed', () => {
    const closes = { lower: vi.fn(), upper: vi.fn(), popover: vi.fn() }
    const wrapper = stack(closes)
    pressEscape(wrapper.get('[data-name="upper"] input').element)
    expect([closes.lower, closes.upper, closes.popover].map((close) => close.mock.calls.length)).toEqual([0, 0, 1])

    const field = wrapper.get('[data-name="lower"] input').element
    field.addEventListener('keydown', (event) => event.preventDefault(), { once: true })
    pressEscape(field)
    expect(closes.popover).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  it('closes a dialog on a click beside its box, not on a press that began inside it', async () => {
    const closes = { lower: vi.fn(), upper: vi.fn(), popover: vi.fn() }
    const wrapper = stack(closes)
    const upper = wrapper.get('[data-name="upper"]')
    await upper.get('.dialog-box').trigger('click')
    await upper.get('input').trigger('mousedown')
    await upper.trigger('click')
    expect(closes.upper).not.toHaveBeenCalled()
    await upper.trigger('mousedown')
    await upper.trigger('click')
    expect(closes.upper).toHaveBeenCalledTimes(1)
    expect(closes.lower).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it('closes a popover on a click outside it, not inside', async () => {
    const closes = { lower: vi.fn(), upper: vi.fn(), popover: vi.fn() }
    const wrapper = stack(closes)
    await wrapper.get('.popover').trigger('click')
    expect(closes.popover).not.toHaveBeenCalled()
    document.body.click()
    expect(closes.popover).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  it('closes a panel that answers Escape alone by Escape only, and only when nothing lies over it', async () => {
    const closes = { panel: vi.fn(), dialog: vi.fn() }
    const dialogShown = ref(false)
    const outsideField = document.createElement('input')
    document.body.append(outsideField)
    outsideField.focus()
    const wrapper = mount(
      defineComponent({
        render: () =>
          h('div', [
            withDirectives(h('aside', { class: 'panel' }, [h('textarea')]), [[vDismiss, closes.panel, '', { escape: true }]]),
            dialogShown.value ? withDirectives(h('div', { class: 'overlay' }, [h('input')]), [[vDismiss, closes.dialog]]) : null,
          ]),
      }),
      { attachTo: document.body },
    )
    expect(document.activeElement).toBe(outsideField)
    await wrapper.get('.panel').trigger('click')
    document.body.click()
    expect(closes.panel).not.toHaveBeenCalled()

    dialogShown.value = true
    await nextTick()
    pressEscape()
    expect([closes.dialog.mock.calls.length, closes.panel.mock.calls.length]).toEqual([1, 0])
    dialogShown.value = false
    await nextTick()
    pressEscape()
    expect(closes.panel).toHaveBeenCalledTimes(1)
    wrapper.unmount()
    outsideField.remove()
  })

  it('leaves a dialog of a view kept alive but not shown to the view on screen', async () => {
    const close = vi.fn()
    const Dialog = defineComponent({
      name: 'WithDialog',
      render: () => withDirectives(h('div', { class: 'overlay' }), [[vDismiss, close]]),
    })
    const Other = defineComponent({ name: 'Other', render: () => h('p', 'başka sayfa') })
    const shown = ref<object>(Dialog)
    const wrapper = mount(defineComponent({ render: () => h(KeepAlive, null, [h(shown.value as never)]) }), { attachTo: document.body })
    shown.value = Other
    await wrapper.vm.$nextTick()
    pressEscape()
    expect(close).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it('puts the focus in a dialog’s first field that can take it, and leaves a popover’s alone', () => {
    const search = document.createElement('input')
    document.body.append(search)
    search.focus()
    const wrapper = mount(
      defineComponent({
        render: () =>
          h('div', [
            withDirectives(h('div', { class: 'popover' }, [h('input', { 'data-name': 'in-popover' })]), [[vDismiss, () => {}, '', { outside: true }]]),
            withDirectives(
              h('div', { class: 'overlay' }, [
                h('input', { type: 'checkbox' }),
                h('input', { disabled: true }),
                h('input', { readonly: true }),
                h('input', { 'data-name': 'first' }),
                h('textarea'),
              ]),
              [[vDismiss, () => {}]],
            ),
          ]),
      }),
      { attachTo: document.body },
    )
    expect((document.activeElement as HTMLElement).dataset.name).toBe('first')
    wrapper.unmount()
    search.remove()
  })

  it('focuses a field that appears later only while none of the dialog’s fields had the focus', async () => {
    const step = ref<'ask' | 'code'>('ask')
    const wrapper = mount(
      defineComponent({
        render: () =>
          withDirectives(
            h('div', { class: 'overlay' }, step.value === 'ask' ? [h('button', 'Kod gönder')] : [h('input', { 'data-name': 'code' })]),
            [[vDismiss, () => {}]],
          ),
      }),
      { attachTo: document.body },
    )
    step.value = 'code'
    await nextTick()
    expect((document.activeElement as HTMLElement).dataset.name).toBe('code')

    ;(document.activeElement as HTMLElement).blur()
    step.value = 'ask'
    await nextTick()
    step.value = 'code'
    await nextTick()
    expect(document.activeElement).toBe(document.body)
    wrapper.unmount()
  })

  // A dialog holding a text (`text`, an edit while it differs from what it opened with) and an
  // "İptal" drawn as an icon.
  function mountEditor() {
    const text = ref('')
    const open = ref(true)
    const edits = trackEdits(() => text.value)
    const close = vi.fn(() => (open.value = false))
    const wrapper = mount(
      defineComponent({
        render: () =>
          open.value
            ? withDirectives(
                h('div', { class: 'overlay', 'data-name': 'editor' }, [
                  h('textarea', { value: text.value }),
                  h('button', { 'data-dismiss': '', 'data-name': 'cancel' }, [h('i', { class: 'pi pi-times' })]),
                ]),
                [[vDismiss, { close, unsaved: edits.edited }]],
              )
            : null,
      }),
      { attachTo: document.body },
    )
    return { text, open, close, wrapper }
  }

  it('asks before Escape, a click beside a dialog or its "İptal" drops what was typed', async () => {
    const { text, open, close, wrapper } = mountEditor()
    const prompt = () => document.querySelector('[data-test="discard-prompt"]')
    // Nothing typed: Escape closes at once.
    pressEscape()
    expect(close).toHaveBeenCalledTimes(1)
    open.value = true
    await nextTick()

    text.value = 'yarım kalan not'
    await nextTick()
    pressEscape()
    await nextTick()
    expect(close).toHaveBeenCalledTimes(1)
    expect(prompt()?.textContent).toContain('Kaydedilmemiş değişiklikler silinsin mi?')
    expect((document.activeElement as HTMLElement).dataset.test).toBe('discard-keep')
    // Escape on the question keeps the text: the question is the layer on top.
    pressEscape(document.activeElement!)
    await nextTick()
    expect(prompt()).toBeNull()
    expect(document.activeElement).toBe(wrapper.get('textarea').element)
    expect(close).toHaveBeenCalledTimes(1)

    // The dialog's own "İptal" (clicked on its icon) asks too; keeping the text gives the focus
    // back to the field typed in, not to the button.
    const cancel = wrapper.get<HTMLButtonElement>('[data-name="cancel"]')
    cancel.element.focus()
    await cancel.get('i').trigger('click')
    await nextTick()
    expect(prompt()).not.toBeNull()
    ;(document.querySelector('[data-test="discard-keep"]') as HTMLElement).click()
    await nextTick()
    expect(close).toHaveBeenCalledTimes(1)
    expect(document.activeElement).toBe(wrapper.get('textarea').element)

    await wrapper.get('[data-name="editor"]').trigger('click')
    await nextTick()
    ;(document.querySelector('[data-test="discard-drop"]') as HTMLElement).click()
    await nextTick()
    expect(close).toHaveBeenCalledTimes(2)
    expect(prompt()).toBeNull()

    // Untouched, "İptal" closes at once.
    open.value = true
    text.value = ''
    await nextTick()
    await wrapper.get('[data-name="cancel"]').trigger('click')
    expect(close).toHaveBeenCalledTimes(3)
    expect(prompt()).toBeNull()
    wrapper.unmount()
  })

  it('takes no click on the question that the user began before it opened: the second of a double click on "İptal"', async () => {
    const { text, close, wrapper } = mountEditor()
    text.value = 'yazılan ad'
    await nextTick()
    const clickOn = async (target: Element, clicks: number) => {
      for (const type of ['mousedown', 'mouseup', 'click']) target.dispatchEvent(new MouseEvent(type, { bubbles: true, detail: clicks }))
      await nextTick()
    }
    const button = (name: string) => document.querySelector(`[data-test="${name}"]`)!
    await clickOn(wrapper.get('[data-name="cancel"]').element, 1)
    for (const name of ['discard-drop', 'discard-keep']) {
      await clickOn(button(name), 2)
      expect(document.querySelector('[data-test="discard-prompt"]'), name).not.toBeNull()
    }
    expect(close).not.toHaveBeenCalled()
    // The press took no focus either: "Vazgeç" keeps it, so Enter keeps the text.
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true, detail: 2 })
    button('discard-drop').dispatchEvent(press)
    expect(press.defaultPrevented).toBe(true)
    // A click of its own, or the key on the focused button, is the user's answer.
    await clickOn(button('discard-keep'), 1)
    expect(document.querySelector('[data-test="discard-prompt"]')).toBeNull()
    await clickOn(wrapper.get('[data-name="cancel"]').element, 1)
    await clickOn(button('discard-drop'), 0)
    expect(close).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  it('lets Escape close a suggestion list before the dialog under it, and counts only dialogs as open', async () => {
    const closes = { dialog: vi.fn(), list: vi.fn() }
    const listShown = ref(true)
    const wrapper = mount(
      defineComponent({
        render: () =>
          withDirectives(h('div', { class: 'overlay' }, [
            h('input'),
            listShown.value ? withDirectives(h('ul', { class: 'menu' }), [[vDismiss, closes.list, '', { escape: true }]]) : null,
          ]), [[vDismiss, closes.dialog]]),
      }),
      { attachTo: document.body },
    )
    expect(dialogOpen()).toBe(true)
    // A click beside the list is its field's business (it closes on blur), not the layer's.
    document.body.click()
    expect(closes.list).not.toHaveBeenCalled()
    pressEscape(wrapper.get('input').element)
    expect([closes.list.mock.calls.length, closes.dialog.mock.calls.length]).toEqual([1, 0])
    listShown.value = false
    await nextTick()
    pressEscape(wrapper.get('input').element)
    expect(closes.dialog).toHaveBeenCalledTimes(1)
    wrapper.unmount()
    expect(dialogOpen()).toBe(false)
  })

  // A dialog that declares nothing: what the user changes in its fields is noticed by the layer.
  const fieldCases: [string, () => ReturnType<typeof h>, (el: HTMLElement) => void, (el: HTMLElement) => void][] = [
    ['a text field', () => h('input', { value: 'ad' }), (el) => setField(el, 'adı'), (el) => setField(el, 'ad')],
    ['a text area', () => h('textarea'), (el) => setField(el, 'not'), (el) => setField(el, '')],
    [
      'a list to pick from',
      () => h('select', [h('option', { value: 'a' }, 'A'), h('option', { value: 'b' }, 'B')]),
      (el) => setField(el, 'b', 'change'),
      (el) => setField(el, 'a', 'change'),
    ],
    [
      'a box to tick',
      () => h('input', { type: 'checkbox' }),
      (el) => tick(el, true),
      (el) => tick(el, false),
    ],
  ]
  function setField(el: HTMLElement, value: string, event = 'input') {
    ;(el as HTMLInputElement).value = value
    el.dispatchEvent(new Event(event, { bubbles: true }))
  }
  function tick(el: HTMLElement, on: boolean) {
    ;(el as HTMLInputElement).checked = on
    el.dispatchEvent(new Event('change', { bubbles: true }))
  }

  it.each(fieldCases)('asks before dropping %s the user changed, and not once it is changed back', async (_, field, edit, undo) => {
    const close = vi.fn()
    const wrapper = mount(
      defineComponent({ render: () => withDirectives(h('div', { class: 'overlay' }, [h('div', { class: 'dialog-box' }, [field()])]), [[vDismiss, close]]) }),
      { attachTo: document.body },
    )
    const el = wrapper.get('.dialog-box > *').element as HTMLElement
    const prompt = () => document.querySelector('[data-test="discard-prompt"]')
    edit(el)
    pressEscape(el)
    await nextTick()
    expect([close.mock.calls.length, !!prompt()]).toEqual([0, true])
    ;(document.querySelector('[data-test="discard-keep"]') as HTMLElement).click()
    await nextTick()
    undo(el)
    pressEscape(el)
    await nextTick()
    expect([close.mock.calls.length, !!prompt()]).toEqual([1, false])
    wrapper.unmount()
  })

  it('measures an edit from what a load put in the field, ignores a search box, and holds a layer whose write runs', async () => {
    const close = vi.fn()
    const loaded = ref('')
    const busy = ref(false)
    const wrapper = mount(
      defineComponent({
        render: () =>
          withDirectives(
            h('div', { class: 'overlay' }, [
              h('input', { class: 'name', value: loaded.value }),
              h('input', { class: 'find', type: 'search' }),
              h('button', { 'aria-busy': busy.value ? 'true' : undefined }, 'Kaydet'),
            ]),
            [[vDismiss, close]],
          ),
      }),
      { attachTo: document.body },
    )
    loaded.value = 'Ev bilgisayarı'
    await nextTick()
    const name = wrapper.get('.name').element as HTMLElement
    setField(name, 'Ev')
    setField(name, 'Ev bilgisayarı')
    setField(wrapper.get('.find').element as HTMLElement, 'ara')
    busy.value = true
    await nextTick()
    pressEscape(name)
    expect(close).not.toHaveBeenCalled()
    busy.value = false
    await nextTick()
    pressEscape(name)
    await nextTick()
    expect(document.querySelector('[data-test="discard-prompt"]')).toBeNull()
    expect(close).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  // Choices no field event tells of: rows ticked by a click (the rows a search hides among them)
  // and a path the folder chooser put in.
  it('asks before dropping what a dialog holds beyond its fields, and not once it is as it opened', async () => {
    const close = vi.fn()
    const ticked = ref(new Set<number>([4]))
    const folder = ref('')
    const wrapper = mount(
      defineComponent({
        render: () =>
          withDirectives(h('div', { class: 'overlay' }, [h('div', { class: 'dialog-box' }, [h('input', { type: 'search' })])]), [
            [vDismiss, { close, holds: () => [ticked.value, folder.value] }],
          ]),
      }),
      { attachTo: document.body },
    )
    const box = wrapper.get('.dialog-box').element as HTMLElement
    const outcome = async () => {
      pressEscape(box)
      await nextTick()
      const prompt = document.querySelector('[data-test="discard-prompt"]')
      ;(document.querySelector('[data-test="discard-keep"]') as HTMLElement | null)?.click()
      await nextTick()
      return prompt ? 'asked' : close.mock.calls.length ? 'closed' : 'open'
    }
    for (const [change, expected] of [
      [() => (ticked.value = new Set([4, 9])), 'asked'],
      [() => (ticked.value = new Set([9, 4])), 'asked'],
      [() => (ticked.value = new Set([4])), 'closed'],
    ] as const) {
      change()
      expect(await outcome()).toBe(expected)
    }
    close.mockClear()
    folder.value = '/home/ayse/Belgeler'
    expect(await outcome()).toBe('asked')
    wrapper.unmount()
  })
})
