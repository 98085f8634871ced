/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** REST base of the online service, e.g. https://api.example.com/api. */
  readonly VITE_API_BASE?: string
  /** Public address of the service for links; the API host when unset. */
  readonly VITE_PUBLIC_WEB?: string
  /** The maker's public web site. */
  readonly VITE_SITE_URL?: string
  /** UDP port of the voice server on the REST host; 7777 when unset. */
  readonly VITE_VOICE_PORT?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}
