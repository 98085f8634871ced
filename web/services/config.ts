// The service addresses of this build. The REST base is the build setting VITE_API_BASE
// (production address by default); VITE_PUBLIC_WEB and VITE_SITE_URL are optional.
import { resolveServiceAddress } from './serviceAddress'

const address = resolveServiceAddress(import.meta.env)

export const API_BASE = address.API_BASE
export const SERVICE_ORIGIN = address.SERVICE_ORIGIN
export const API_BASE_ORIGIN = address.API_BASE_ORIGIN
export const PUBLIC_WEB = address.PUBLIC_WEB
export const SITE_URL = address.SITE_URL
