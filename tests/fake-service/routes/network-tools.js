// Stand-ins for the public services the network tools ask: a DNS-over-HTTPS resolver's JSON
// interface under /doh and an IP-information service under /ipinfo (no sign-in, as the real
// ones). Test builds point the program's settings at them.
import { json } from '../reply.js';

export const OWN_ADDRESS = {
  ip: '203.0.113.10',
  city: 'Ankara',
  region: 'Ankara',
  country_name: 'Türkiye',
  country_code: 'TR',
  org: 'Örnek ISP',
  asn: 'AS64500',
  postal: '06000',
  timezone: 'Europe/Istanbul',
  latitude: 39.92,
  longitude: 32.85,
};

const RECORDS = {
  'example.test': { A: ['192.0.2.1'], AAAA: ['2001:db8::1'], MX: ['10 mail.example.test.'] },
};

export default [
  {
    method: 'GET',
    path: '/doh/dns-query',
    handle: ({ url }) => {
      const name = url.searchParams.get('name') ?? '';
      const type = url.searchParams.get('type') ?? '';
      const values = RECORDS[name]?.[type] ?? [];
      return json(200, { Status: values.length ? 0 : 3, Answer: values.map((data) => ({ name, type: 1, data })) });
    },
  },
  { method: 'GET', path: '/ipinfo/json/', handle: () => json(200, OWN_ADDRESS) },
  {
    method: 'GET',
    path: '/ipinfo/:query/json/',
    handle: ({ params }) =>
      params.query === '192.0.2.55'
        ? json(200, { ...OWN_ADDRESS, ip: params.query, city: 'İzmir' })
        : json(200, { ip: params.query, error: true, reason: 'Invalid IP Address' }),
  },
];
