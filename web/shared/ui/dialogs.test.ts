import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ConfirmDialog from './ConfirmDialog.vue'
import ContextMenu from './ContextMenu.vue'
import InputDialog from './InputDialog.vue'
import { setViewport } from '@/shared/testing/viewport'
import { pressEscape } from '@/shared/testing/keys'

describe('InputDialog', () => {
  function open(initial: string) {
    return mount(InputDialog, { props: { modelValue: true, title: 'Yeni klasör', initial }, attachTo: document.body })
  }

  it('starts with the initial text and the focus in the field', async () => {
    const wrapper = open('Belgeler')
    await flushPromises()
    const field = wrapper.get('input').element as HTMLInputElement
    expect(field.value).toBe('Belgeler')
    expect(document.activeElement).toBe(field)
    wrapper.unmount()
  })

  it.each([
    ['  ', undefined],
    ['  a ', 'a'],
  ])('Enter with %j confirms %j', async (initial, confirmed) => {
    const wrapper = open(initial)
    // The release of an Enter pressed elsewhere (on the question that gave the field its focus
    // back) confirms nothing; the press in the field does.
    await wrapper.get('input').trigger('keyup', { key: 'Enter' })
    expect(wrapper.emitted('confirm')).toBeUndefined()
    await wrapper.get('input').trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('confirm')?.[0]).toEqual(confirmed === undefined ? undefined : [confirmed])
    expect(wrapper.emitted('update:modelValue')).toEqual(confirmed === undefined ? undefined : [[false]])
    wrapper.unmount()
  })

  it('closes without confirming on Escape, "Vazgeç" and a click beside the box', async () => {
    const wrapper = open('x')
    pressEscape(wrapper.get('input').element)
    await wrapper.get('[data-test="cancel"]').trigger('click')
    await wrapper.get('.overlay').trigger('click')
    await wrapper.get('.dialog-box').trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([[false], [false], [false]])
    expect(wrapper.emitted('confirm')).toBeUndefined()
    wrapper.unmount()
  })

  it('asks before Escape or a click beside it drops a renamed text, which it declares nowhere', async () => {
    const wrapper = open('Belgeler')
    await flushPromises()
    await wrapper.get('input').setValue('Belgeler 2026')
    pressEscape(wrapper.get('input').element)
    await wrapper.get('.overlay').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    expect(document.querySelector('[data-test="discard-prompt"]')).not.toBeNull()
    ;(document.querySelector('[data-test="discard-drop"]') as HTMLElement).click()
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
    wrapper.unmount()
  })

  it('resets the field each time it opens', async () => {
    const wrapper = open('ilk')
    await wrapper.get('input').setValue('değişti')
    await wrapper.setProps({ modelValue: false })
    await wrapper.setProps({ modelValue: true, initial: 'ikinci' })
    expect((wrapper.get('input').element as HTMLInputElement).value).toBe('ikinci')
    wrapper.unmount()
  })
})

describe('ConfirmDialog', () => {
  it('confirms, then closes; shows the default label', async () => {
    const wrapper = mount(ConfirmDialog, { props: { modelValue: true, title: 'Silinsin mi?', danger: true } })
    const confirm = wrapper.get('[data-test="confirm"]')
    expect(confirm.text()).toBe('Onayla')
    expect(confirm.classes()).toContain('btn--danger')
    await confirm.trigger('click')
    expect(wrapper.emitted('confirm')).toHaveLength(1)
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
  })
})

describe('ContextMenu', () => {
  const items = [
    { key: 'open', label: 'Aç', icon: 'pi pi-folder-open' },
    { key: 'delete', label: 'Sil', icon: 'pi pi-trash', danger: true },
  ]

  it('places itself inside the window and reports the chosen item, then closes', async () => {
    setViewport(1000, 600)
    const wrapper = mount(ContextMenu, { props: { show: true, x: 990, y: 590, items } })
    const style = (wrapper.get('.context-menu').element as HTMLElement).style
    expect([style.left, style.top]).toEqual(['802px', '512px'])
    expect(wrapper.get('.context-menu__item--danger').text()).toBe('Sil')

    await wrapper.findAll('button')[1].trigger('click')
    expect(wrapper.emitted('select')).toEqual([['delete']])
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('closes on any click in the window and on Escape, not on clicks inside', async () => {
    const wrapper = mount(ContextMenu, { props: { show: true, x: 10, y: 10, items }, attachTo: document.body })
    await wrapper.get('.context-menu').trigger('click')
    expect(wrapper.emitted('close')).toBeUndefined()

    document.body.click()
    pressEscape(document.body)
    expect(wrapper.emitted('close')).toHaveLength(2)

    await wrapper.setProps({ show: false })
    document.body.click()
    expect(wrapper.emitted('close')).toHaveLength(2)
    wrapper.unmount()
  })
})
