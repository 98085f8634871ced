import { describe, expect, it } from 'vitest'
import { alterStatements, scriptOf, type EditRow } from './structure'

const existing = (name: string, dataType: string, extra: Partial<EditRow> = {}): EditRow => ({
  name,
  dataType,
  nullable: true,
  default: '',
  isPk: false,
  original: { name, dataType, nullable: true, default: extra.default ?? '' },
  ...extra,
})

describe('edit table statements', () => {
  it('runs types, NULL and defaults, then drops, renames, new columns and the table rename, in that order', () => {
    const rows: EditRow[] = [
      { ...existing('ad', 'text'), name: 'isim', dataType: 'varchar(50)', nullable: false },
      { ...existing('eski', 'int'), dropped: true, name: 'ignored' },
      { ...existing('not', 'text', { default: "'x'" }), default: '  ' },
      { name: 'yeni', dataType: 'int', nullable: false, default: '0', isPk: false },
      { name: 'yok', dataType: ' ', nullable: true, default: '', isPk: false },
    ]
    const T = '"public"."k""t"'
    expect(alterStatements('public', 'k"t', rows, 'kisi')).toEqual([
      `ALTER TABLE ${T} ALTER COLUMN "ad" TYPE varchar(50) USING "ad"::varchar(50)`,
      `ALTER TABLE ${T} ALTER COLUMN "ad" SET NOT NULL`,
      `ALTER TABLE ${T} ALTER COLUMN "not" DROP DEFAULT`,
      `ALTER TABLE ${T} DROP COLUMN "eski"`,
      `ALTER TABLE ${T} RENAME COLUMN "ad" TO "isim"`,
      `ALTER TABLE ${T} ADD COLUMN "yeni" int NOT NULL DEFAULT 0`,
      `ALTER TABLE ${T} RENAME TO "kisi"`,
    ])
  })

  it('gives nothing for an untouched table and joins a script with a final semicolon', () => {
    expect(alterStatements('s', 't', [existing('a', 'int')], 't')).toEqual([])
    expect(alterStatements('s', 't', [existing('a', 'int')], '  ')).toEqual([])
    expect(scriptOf(['A', 'B'])).toBe('A;\nB;')
  })
})
