import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { fieldBox, sendTyped } from './sendTyped'

describe('sendTyped', () => {
  it.each([
    { case: 'sent, nothing typed since', went: true, typedSince: '', box: '' },
    { case: 'sent, the next typed since', went: true, typedSince: 'GET b', box: 'GET b' },
    { case: 'not sent, nothing typed since', went: false, typedSince: '', box: 'SET a 1' },
    { case: 'not sent, the next typed since', went: false, typedSince: 'GET b', box: 'SET a 1\nGET b' },
  ])('$case: the box holds $box', async ({ went, typedSince, box }) => {
    const holder = reactive({ text: '  SET a 1 ' })
    let sent = ''
    await sendTyped(fieldBox(holder, 'text'), async (text) => {
      sent = text
      expect(holder.text).toBe('')
      holder.text = typedSince
      return went
    })
    expect(sent).toBe('SET a 1')
    expect(holder.text).toBe(box)
  })

  it('puts a text back when the send throws, and sends nothing from an empty box', async () => {
    const holder = reactive<Record<number, string>>({ 1: 'selam' })
    await expect(sendTyped(fieldBox(holder, 1), async () => Promise.reject(new Error('ağ')))).rejects.toThrow('ağ')
    expect(holder[1]).toBe('selam')
    let calls = 0
    await sendTyped(fieldBox(holder, 2), async () => (calls++, true))
    expect(calls).toBe(0)
  })
})
