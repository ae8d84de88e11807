// Throwaway certificates made with openssl at test time: nothing secret is
// kept in the repository, and every key lives only in memory after this.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

function inTempDir(work) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-tls-'));
  try {
    const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
    const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8');
    return work(openssl, read, (name, text) => fs.writeFileSync(path.join(dir, name), text));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export function selfSignedCert() {
  return inTempDir((openssl, read) => {
    openssl('req', '-x509', ...EC_KEY, '-keyout', 'key.pem', '-out', 'cert.pem', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1');
    return { key: read('key.pem'), cert: read('cert.pem') };
  });
}

// A CA with a server certificate for 127.0.0.1 and a client certificate
// signed by it: { ca, server: { cert, key }, client: { cert, key } }, and a
// server certificate that names 127.0.0.1 only as its Common Name
// (commonNameOnly).
export function privateCa(name = 'Test CA') {
  return inTempDir((openssl, read, write) => {
    openssl('req', '-x509', ...EC_KEY, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1', '-subj', `/CN=${name}`);
    const issue = (who, ext) => {
      write(`${who}.ext`, ext);
      openssl('req', '-new', ...EC_KEY, '-keyout', `${who}.key`, '-out', `${who}.csr`, '-subj', `/CN=${who}`);
      openssl('x509', '-req', '-in', `${who}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
        '-out', `${who}.pem`, '-days', '1', '-extfile', `${who}.ext`);
      return { cert: read(`${who}.pem`), key: read(`${who}.key`) };
    };
    const server = issue('server', 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
    const client = issue('client', 'extendedKeyUsage=clientAuth\n');
    const commonNameOnly = issue('127.0.0.1', 'extendedKeyUsage=serverAuth\n');
    return { ca: read('ca.pem'), server, client, commonNameOnly };
  });
}
