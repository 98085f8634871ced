// What the user typed outlives every load. Each field of a form remembers what it was last given
// by a load or a save; a field holding something else is the user's, and a later load (one a save
// of another part of the form started, or one still on its way while the user typed) leaves it
// as it is. Only opening another subject, or the user's own "revert", puts every field back.
import { ref, type Ref } from 'vue'

type Fields = Record<string, Ref<unknown>>
export type FieldValues<F extends Fields> = { [K in keyof F]?: F[K]['value'] }

const text = (value: unknown) => JSON.stringify(value) ?? 'undefined'
const copy = (value: unknown) => (typeof value === 'object' && value !== null ? JSON.parse(JSON.stringify(value)) : value)

export function typedFields<F extends Fields>(fields: F) {
  const keys = Object.keys(fields) as (keyof F)[]
  // Reactive, so a view's "changed" state follows it.
  const given = ref({} as Record<keyof F, string>)
  for (const key of keys) given.value[key] = text(fields[key].value)

  const edited = (key: keyof F) => text(fields[key].value) !== given.value[key]
  const named = (values: FieldValues<F>) => keys.filter((key) => key in values)
  function give(key: keyof F, value: unknown) {
    fields[key].value = value
    given.value[key] = text(value)
  }

  return {
    /** A load's answer: fills each named field the user has not edited. */
    fill(values: FieldValues<F>) {
      for (const key of named(values)) if (!edited(key)) give(key, values[key])
    },
    /** Puts the named fields to these values, edited or not (another subject, a revert). */
    replace(values: FieldValues<F>) {
      for (const key of named(values)) give(key, values[key])
    },
    /**
     * What the named fields (all, without a name) hold now: pass it to `saved` once the save it
     * went out in succeeded.
     */
    held(...names: (keyof F)[]): FieldValues<F> {
      const values: FieldValues<F> = {}
      // A copy: a list or a record edited while the save is on its way must not change what it sent.
      for (const key of names.length ? names : keys) values[key] = copy(fields[key].value) as F[typeof key]['value']
      return values
    },
    /** These values are the service's now: a later load may refill their fields unless edited since. */
    saved(values: FieldValues<F>) {
      for (const key of named(values)) given.value[key] = text(values[key])
    },
    /** Whether a field (any, without a name) holds other than it was last given. */
    edited: (key?: keyof F) => (key === undefined ? keys.some(edited) : edited(key)),
  }
}
