import { describe, expect, it } from 'vitest'
import { greetingFor } from './greeting'

describe('home greeting', () => {
  it.each([
    [11, 'Günaydın'],
    [12, 'İyi günler'],
    [17, 'İyi günler'],
    [18, 'İyi akşamlar'],
  ])('at %i o’clock: %s', (hour, greeting) => expect(greetingFor(hour)).toBe(greeting))
})
