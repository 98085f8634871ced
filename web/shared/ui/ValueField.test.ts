import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import ValueField from './ValueField.vue'

function field(modelValue: string, props: Record<string, unknown> = {}) {
  const sent: string[] = []
  const wrapper = mount(ValueField, {
    props: { modelValue, ...props, 'onUpdate:modelValue': (value: string) => sent.push(value) },
    attrs: { 'data-test': 'f' },
    attachTo: document.body,
  })
  return { wrapper, sent }
}

// A paste as WebKit makes it: a paste event carrying the clipboard's text, then the input of the
// pasted text, its CRs made LFs.
function pasteEvents(element: Element, clipboard: string, inserted: string) {
  const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown }
  event.clipboardData = { getData: (type: string) => (type === 'text/plain' ? clipboard : '') }
  if (!element.dispatchEvent(event)) return event
  const data = inserted.replace(/\r\n?/g, '\n')
  const input = new InputEvent('beforeinput', { bubbles: true, cancelable: true, inputType: 'insertFromPaste', data })
  element.dispatchEvent(input)
  return input
}
// Ctrl+V pastes the clipboard; the middle button the selection, its paste event still carrying the clipboard.
const paste = (element: Element, text: string) => pasteEvents(element, text, text)
const middlePaste = (element: Element, text: string) => pasteEvents(element, 'panodaki başka metin\n', text)

describe('ValueField', () => {
  it('edits a one-line text in a one-line field, and a text with line breaks in a text area that gives back each one', async () => {
    const oneLine = field('  boşluk\tsekme  ')
    expect(oneLine.wrapper.get('[data-test=f]').element.tagName).toBe('INPUT')
    oneLine.wrapper.unmount()

    const lines = field('satır1\nsatır2, "tırnak"')
    const area = lines.wrapper.get('[data-test=f]')
    expect(area.element.tagName).toBe('TEXTAREA')
    expect((area.element as HTMLTextAreaElement).value).toBe('satır1\nsatır2, "tırnak"')
    await area.setValue('satır1\nsatır2, "tırnak" ek')
    expect(lines.sent).toEqual(['satır1\nsatır2, "tırnak" ek'])
    lines.wrapper.unmount()
  })

  it('writes CRLF back where the text broke its lines so, new lines included', async () => {
    const { wrapper, sent } = field('a\r\nb')
    const area = wrapper.get('[data-test=f]')
    expect((area.element as HTMLTextAreaElement).value).toBe('a\nb')
    await area.setValue('a\nb\nc')
    expect(sent).toEqual(['a\r\nb\r\nc'])
    wrapper.unmount()
  })

  it('shows a text with a lone CR read-only, says why, and sends nothing', async () => {
    const { wrapper, sent } = field('a\rb\nc')
    const area = wrapper.get('[data-test=f]')
    expect((area.element as HTMLTextAreaElement).readOnly).toBe(true)
    expect(wrapper.get('[data-test=value-field-note]').text()).toContain('satır başı (CR)')
    expect(paste(area.element, 'x\ny').defaultPrevented).toBe(false)
    expect(sent).toEqual([])
    wrapper.unmount()
  })

  it.each([
    ['LF with Ctrl+V', paste, 'iki\nsatır', 'başiki\nsatırson'],
    ['CRLF with Ctrl+V', paste, 'iki\r\nsatır', 'başiki\r\nsatırson'],
    ['LF with the middle button', middlePaste, 'iki\nsatır', 'başiki\nsatırson'],
  ])('takes a paste of lines (%s) into a one-line field whole, as a text area with the caret after it', async (_, how, clip, stored) => {
    const { wrapper, sent } = field('başson')
    const input = wrapper.get('[data-test=f]').element as HTMLInputElement
    input.focus()
    input.setSelectionRange(3, 3)
    expect(how(input, clip).defaultPrevented).toBe(true)
    await nextTick()
    await nextTick()
    expect(sent).toEqual([stored])
    const area = wrapper.get('[data-test=f]').element as HTMLTextAreaElement
    expect(area.tagName).toBe('TEXTAREA')
    expect(area.value).toBe('başiki\nsatırson')
    expect([document.activeElement, area.selectionStart]).toEqual([area, 'başiki\nsatır'.length])
    wrapper.unmount()
  })

  it('takes a new text from its parent, and stays a text area while typed in', async () => {
    const { wrapper } = field('a\nb')
    const area = wrapper.get('[data-test=f]').element as HTMLTextAreaElement
    area.focus()
    await wrapper.setProps({ modelValue: 'ab' })
    expect(wrapper.get('[data-test=f]').element).toBe(area)
    expect(area.value).toBe('ab')
    area.blur()
    await wrapper.setProps({ modelValue: 'c\r\nd' })
    expect((wrapper.get('[data-test=f]').element as HTMLTextAreaElement).value).toBe('c\nd')
    await wrapper.setProps({ modelValue: 'tek' })
    expect(wrapper.get('[data-test=f]').element.tagName).toBe('INPUT')
    wrapper.unmount()
  })
})
