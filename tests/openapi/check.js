// Validates docs/openapi.yaml as OpenAPI 3.0 and checks that its paths are
// exactly /login, /SysAdmin/<name> for every name of the dispatcher's command
// table, and /SysAdmin/Service for the integer command path.
//   node check.js SOURCE_DIR
'use strict';
const fs = require('fs');
const path = require('path');
let SwaggerParser;
try {
  SwaggerParser = require('@apidevtools/swagger-parser');
} catch (e) {
  console.error('tests/openapi/node_modules is missing: run scripts/test.sh (or npm ci in tests/openapi)');
  process.exit(1);
}

async function main() {
  const source = process.argv[2] || path.join(__dirname, '..', '..');
  const dispatcher = fs.readFileSync(path.join(source, 'service', 'Dispatcher.cpp'), 'utf8');
  const names = [...dispatcher.matchAll(/\{L"(\w+)", &\w+Command\}/g)].map((m) => m[1]);
  if (names.length !== 15) throw new Error(`expected 15 commands in the table, found ${names.length}`);
  const expected = ['/login', '/SysAdmin/Service', ...names.map((n) => `/SysAdmin/${n}`)].sort();

  const api = await SwaggerParser.validate(path.join(source, 'docs', 'openapi.yaml'));
  if (!/^3\.0\./.test(api.openapi)) throw new Error(`not OpenAPI 3.0: ${api.openapi}`);
  const actual = Object.keys(api.paths).sort();
  const missing = expected.filter((p) => !actual.includes(p));
  const extra = actual.filter((p) => !expected.includes(p));
  if (missing.length || extra.length) {
    throw new Error(`paths differ from the command table: missing ${JSON.stringify(missing)}, ` +
                    `extra ${JSON.stringify(extra)}`);
  }
  console.log(`docs/openapi.yaml: valid OpenAPI ${api.openapi}, ${actual.length} paths`);
}

main().catch((e) => {
  console.error(e.message || e);
  process.exit(1);
});
