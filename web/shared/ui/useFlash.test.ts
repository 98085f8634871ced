import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { mount } from '@vue/test-utils'
import FlashLine from './FlashLine.vue'
import { flashMs, useFlash, type FlashKind } from './useFlash'

afterEach(() => vi.useRealTimers())

describe('useFlash', () => {
  it.each<[string, FlashKind, string, number, number]>([
    ['a success keeps its time, however long', 'ok', 'x'.repeat(200), 2000, 2000],
    ['a short failure stays the least an error stays', 'err', 'Silinemedi', 2000, 6000],
    ['a long failure stays as long as it takes to read', 'err', 'ş'.repeat(100), 2000, 2000 + 100 * 60],
    ['a failure never goes before the page’s own time', 'err', 'x', 9000, 9000],
  ])('%s', (_, kind, text, ms, expected) => {
    expect(flashMs(kind, text, ms)).toBe(expected)
  })

  it('clears a message at its time unless a newer one replaced it, and keeps the kind of the last', () => {
    vi.useFakeTimers()
    const scope = effectScope()
    const shown = scope.run(() => useFlash(2000))!
    shown.fail('Kaydedilemedi')
    expect([shown.text.value, shown.kind.value]).toEqual(['Kaydedilemedi', 'err'])
    vi.advanceTimersByTime(2000)
    expect(shown.text.value).toBe('Kaydedilemedi')
    shown.outcome(true, 'Kaydedildi', 'Kaydedilemedi')
    expect([shown.text.value, shown.kind.value]).toEqual(['Kaydedildi', 'ok'])
    vi.advanceTimersByTime(2000)
    expect(shown.text.value).toBe('')
    scope.stop()
  })
})

describe('FlashLine', () => {
  it.each<[FlashKind, string, string, boolean]>([
    ['err', 'alert', 'pi-times-circle', true],
    ['ok', 'status', 'pi-check-circle', false],
  ])('a %s message is announced as %s with its icon and look', (kind, role, icon, danger) => {
    const line = mount(FlashLine, { props: { text: 'metin', kind } })
    expect([line.text(), line.attributes('role'), line.find('i').classes(icon), line.classes('flash--err')]).toEqual(['metin', role, true, danger])
  })

  it('carries a close button only when it stays until closed', async () => {
    expect(mount(FlashLine, { props: { text: 'a', kind: 'err' } }).find('[data-test=flash-close]').exists()).toBe(false)
    const line = mount(FlashLine, { props: { text: 'a', kind: 'err', closable: true } })
    await line.get('[data-test=flash-close]').trigger('click')
    expect(line.emitted('close')).toHaveLength(1)
  })
})
