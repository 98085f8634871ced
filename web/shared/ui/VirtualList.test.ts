import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { h } from 'vue'
import VirtualList from './VirtualList.vue'

type Item = { id: number; name: string }
const items: Item[] = Array.from({ length: 10_000 }, (_, i) => ({ id: i + 1, name: `dosya ${i + 1}` }))

function mountList(props: Record<string, unknown> = {}) {
  return mount(VirtualList, {
    props: { items, itemKey: (item: unknown) => (item as Item).id, ...props },
    slots: { default: ({ item }: { item: unknown }) => h('span', (item as Item).name) },
  })
}

describe('VirtualList', () => {
  it('is a list that tells its length and where each drawn item stands in it, wherever it is scrolled', async () => {
    const wrapper = mountList({ label: 'Dosyalar' })
    const list = wrapper.get('[role=list]')
    expect(list.attributes('aria-label')).toBe('Dosyalar')
    const places = () => list.findAll('[role=listitem]').map((item) => [item.text(), item.attributes('aria-posinset'), item.attributes('aria-setsize')])
    expect(places()[0]).toEqual(['dosya 1', '1', '10000'])
    const scroller = wrapper.get('[data-test=virtual-list]')
    scroller.element.scrollTop = 26 * 5000
    await scroller.trigger('scroll')
    expect(places().length).toBeLessThan(50)
    expect(places()).toContainEqual(['dosya 5001', '5001', '10000'])
  })

  it('leaves the roles to a caller whose items have their own', () => {
    const wrapper = mountList({ semantics: 'none', label: 'Satırlar' })
    expect(wrapper.find('[role=list]').exists()).toBe(false)
    expect(wrapper.find('[aria-label]').exists()).toBe(false)
    const item = wrapper.get('.vlist__item')
    expect([item.attributes('role'), item.attributes('aria-posinset')]).toEqual(['none', undefined])
  })
})
