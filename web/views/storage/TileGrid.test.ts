import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { h } from 'vue'
import TileGrid from './TileGrid.vue'

// happy-dom lays nothing out: the grid is 800 px wide (five tiles a row).
let width: PropertyDescriptor | undefined
beforeAll(() => {
  width = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth')
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 800 })
})
afterAll(() => {
  if (width) Object.defineProperty(HTMLElement.prototype, 'clientWidth', width)
})

type Item = { id: number }

describe('TileGrid', () => {
  it('is one list of tiles, each telling its place among all items, not among its row', async () => {
    const items = Array.from({ length: 1000 }, (_, i) => ({ id: i + 1 }))
    const wrapper = mount(TileGrid, {
      props: { items, itemKey: (item: unknown) => (item as Item).id, label: 'Klasör içeriği' },
      slots: { default: ({ item }: { item: unknown }) => h('div', { class: 'tile' }, String((item as Item).id)) },
      attachTo: document.body,
    })
    await flushPromises()
    const list = wrapper.get('[role=list]')
    expect(list.attributes('aria-label')).toBe('Klasör içeriği')
    const tiles = list.findAll('[role=listitem]')
    // No wrapper between the list and its tiles stands as an item of its own.
    expect(list.findAll('.vlist__item').every((row) => row.attributes('role') === 'none')).toBe(true)
    expect(tiles.slice(5, 7).map((tile) => [tile.text(), tile.attributes('aria-posinset'), tile.attributes('aria-setsize')])).toEqual([
      ['6', '6', '1000'],
      ['7', '7', '1000'],
    ])
    wrapper.unmount()
  })
})
