// What the calls of the REST client answer. None of them throws: every outcome is one of these
// records, and callers show `error` when `ok` is false.

/** Answer of the JSON and upload calls. */
export type ApiResult<T = unknown> =
  /** `data` is the parsed JSON body, absent when the body was empty. */
  | { ok: true; status: number; data?: T }
  /**
   * An HTTP error (`status` its code) or a failure without an answer (`status` 0). JSON calls
   * add the parsed error body as `body` and, for a 401, the `x-auth-reason` header as
   * `authReason`; an upload that failed on its way adds what the engine or the relay said as
   * `detail` (`error` says it for the user).
   */
  | { ok: false; status: number; error: string; body?: unknown; authReason?: string; detail?: string }

/** Answer of `getBlob` and `uploadBlob`. */
export type BlobResult =
  | { ok: true; status: number; blob: Blob; contentType: string }
  | { ok: false; status: number; error: string }

/** Answer of `download`: only the bytes of this request, from the requested offset on. */
export type DownloadResult =
  | { ok: true; status: number; bytes: Uint8Array; total: number; contentType: string }
  /** Aborted: what had arrived; `total` and `contentType` when the abort was seen between reads. */
  | { ok: false; status: number; aborted: true; bytes: Uint8Array; total?: number; contentType?: string }
  | { ok: false; status: number; error: string; aborted?: undefined }

/** Answer of `downloadStream`, whose bytes went to the caller piece by piece. */
export type StreamResult =
  /** `loaded` counts the bytes of this answer; `contentRange` is its header, null when absent. */
  | { ok: true; status: number; total: number; loaded: number; contentRange?: string | null }
  /** Aborted: `loaded` when the abort was seen between reads. */
  | { ok: false; status: number; aborted: true; loaded?: number }
  /** `declined`: the caller's `onStart` refused the answer. */
  | { ok: false; status: number; error: string; aborted?: undefined; declined?: true }
