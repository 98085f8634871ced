import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { writeAction } from './writeAction'
import WriteButton from './WriteButton.vue'

describe('writeAction', () => {
  it('ignores calls while a run is under way, runs again once it ended, and ends however the action ends', async () => {
    let finish: (fail: boolean) => void = () => {}
    const action = vi.fn(() => new Promise<void>((resolve, reject) => (finish = (fail) => (fail ? reject(new Error('x')) : resolve()))))
    const write = writeAction(action)

    const first = write.run()
    void write.run()
    expect([action.mock.calls.length, write.busy]).toEqual([1, true])
    finish(false)
    await first
    expect(write.busy).toBe(false)

    const failing = write.run()
    finish(true)
    await failing
    expect([write.busy, write.error]).toEqual([false, 'x'])
    void write.run()
    expect([action.mock.calls.length, write.error]).toEqual([3, ''])
  })

  it('says why a write that threw failed, beside its button and to the view', async () => {
    const failed = vi.fn()
    const write = writeAction(() => Promise.reject(new Error('Bağlantı koptu')), { failed })
    const wrapper = mount(WriteButton, { props: { action: write }, slots: { default: 'Kaydet' }, attrs: { 'data-test': 'save' } })
    await wrapper.get('[data-test=save]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=write-error]').text()).toBe('Bağlantı koptu')
    expect(failed).toHaveBeenCalledWith('Bağlantı koptu')
    wrapper.unmount()
  })
})
