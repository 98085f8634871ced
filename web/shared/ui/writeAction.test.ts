import { describe, expect, it, vi } from 'vitest'
import { writeAction } from './writeAction'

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
    await expect(failing).rejects.toThrow('x')
    expect(write.busy).toBe(false)
    void write.run()
    expect(action).toHaveBeenCalledTimes(3)
  })
})
