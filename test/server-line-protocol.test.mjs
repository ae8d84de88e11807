// The local server's line protocol parser, on a table of lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { parseLineProtocol, LineProtocolError } = require('../packages/ombrixdb-local/lib/line-protocol.js');

const float = (value) => ({ type: 'float', value });
const int = (value) => ({ type: 'integer', value });
const uint = (value) => ({ type: 'uinteger', value });
const str = (value) => ({ type: 'string', value });
const bool = (value) => ({ type: 'boolean', value });

function point(measurement, tags, fields, timestamp = null, lineNumber = 1) {
  return { measurement, tags: new Map(tags), fields: new Map(fields), timestamp, lineNumber };
}

const VALID = [
  ['a line with every kind of part',
    'my\\ cpu,host=server\\ 1,region=eu\\,west free=0.25,msg="say \\"hi\\"",n=-3i,ok=true,u=7u 1700000000',
    point('my cpu', [['host', 'server 1'], ['region', 'eu,west']],
      [['free', float(0.25)], ['msg', str('say "hi"')], ['n', int(-3n)], ['ok', bool(true)], ['u', uint(7n)]], 1700000000n)],
  ['equals sign unescaped in a measurement, escaped in keys and tag values',
    'a=b\\ c\\,d,a\\=b\\ c\\,d=a\\=b\\ c\\,d x\\=y\\ z\\,w=1',
    point('a=b c,d', [['a=b c,d', 'a=b c,d']], [['x=y z,w', float(1)]])],
  ['doubled backslashes everywhere',
    'm\\\\x,t\\\\k=v\\\\w f\\\\k="s\\\\t"',
    point('m\\x', [['t\\k', 'v\\w']], [['f\\k', str('s\\t')]])],
  ['backslash-n and backslash-r in names become LF and CR',
    'm\\nx,k\\r=v\\n f\\n=1',
    point('m\nx', [['k\r', 'v\n']], [['f\n', float(1)]])],
  ['a backslash before any other character stays',
    'm\\x,t=a\\b f="a\\nb"',
    point('m\\x', [['t', 'a\\b']], [['f', str('a\\nb')]])],
  ['a string value may hold raw line feeds, commas, spaces and equals signs',
    'm s="one\ntwo, x=y",t=1i 5',
    point('m', [], [['s', str('one\ntwo, x=y')], ['t', int(1n)]], 5n)],
  ['empty string, double quote in a tag value, tab and non-ASCII text',
    'm,t=a"b,ü=x\ty s=""',
    point('m', [['t', 'a"b'], ['ü', 'x\ty']], [['s', str('')]])],
  ['float spellings',
    'm a=5,b=-0,c=0.00000015,d=1000000000000000000000,e=1.5e-7,f=.5,g=NaN,h=inf,i=-inf,j=+inf',
    point('m', [], [['a', float(5)], ['b', float(-0)], ['c', float(1.5e-7)], ['d', float(1e21)], ['e', float(1.5e-7)],
      ['f', float(0.5)], ['g', float(NaN)], ['h', float(Infinity)], ['i', float(-Infinity)], ['j', float(Infinity)]])],
  ['64-bit integer limits',
    'm lo=-9223372036854775808i,hi=9223372036854775807i,u=18446744073709551615u,z=0u',
    point('m', [], [['lo', int(-(2n ** 63n))], ['hi', int(2n ** 63n - 1n)], ['u', uint(2n ** 64n - 1n)], ['z', uint(0n)]])],
  ['every boolean spelling',
    'm a=t,b=T,c=true,d=True,e=TRUE,f=f,g=F,h=false,i=False,j=FALSE',
    point('m', [], [...'abcde'].map((k) => [k, bool(true)]).concat([...'fghij'].map((k) => [k, bool(false)])))],
  ['a tab may start a measurement; leading blanks do not',
    '  \tm\t,t=\tv\t f\t=1',
    point('\tm\t', [['t', '\tv\t']], [['f\t', float(1)]])],
  ['negative timestamp',
    'm f=1 -5',
    point('m', [], [['f', float(1)]], -5n)],
];

test('parses every part of a line, with each escape', async (t) => {
  for (const [name, line, expected] of VALID) {
    await t.test(name, () => assert.deepStrictEqual(parseLineProtocol(line), [expected]));
  }
});

test('negative zero stays negative', () => {
  const [p] = parseLineProtocol('m f=-0');
  assert.ok(Object.is(p.fields.get('f').value, -0));
});

test('timestamps are scaled to nanoseconds by the precision, in both spellings', () => {
  const cases = [
    ['s', 1000000000n], ['second', 1000000000n], ['ms', 1000000n], ['millisecond', 1000000n],
    ['us', 1000n], ['microsecond', 1000n], ['ns', 1n], ['nanosecond', 1n], [undefined, 1n],
  ];
  for (const [precision, factor] of cases) {
    const [p] = parseLineProtocol('m f=1i 1700000000', { precision });
    assert.equal(p.timestamp, 1700000000n * factor, `precision ${precision}`);
  }
  assert.throws(() => parseLineProtocol('m f=1', { precision: 'h' }), /unknown precision "h"/);
});

test('several lines: blank lines, comments, CRLF ends, missing timestamps and line numbers', () => {
  const body = '# header comment\n\ncpu f=1 10\r\n \t \r\n  cpu,h=a f=2\n\t# indented comment\nmem s="x\ny" 20\ncpu f=4';
  assert.deepStrictEqual(parseLineProtocol(body), [
    point('cpu', [], [['f', float(1)]], 10n, 3),
    point('cpu', [['h', 'a']], [['f', float(2)]], null, 5),
    point('mem', [], [['s', str('x\ny')]], 20n, 7),
    point('cpu', [], [['f', float(4)]], null, 9),
  ]);
});

const INVALID = [
  ['m', 'missing fields'],
  ['m ', 'missing field key'],
  [',t=1 f=1', 'missing measurement'],
  ['m,t f=1', 'missing tag value for "t"'],
  ['m,t= f=1', 'missing tag value for "t"'],
  ['m,=v f=1', 'missing tag key'],
  ['m f', 'missing field value for "f"'],
  ['m f=', 'missing field value for "f"'],
  ['m =1', 'missing field key'],
  ['m f=1,', 'missing field key'],
  ['m f=abc', 'invalid value "abc" for field "f"'],
  ['m f=1i2', 'invalid value "1i2" for field "f"'],
  ['m f=1.5i', 'invalid value "1.5i" for field "f"'],
  ['m f=9223372036854775808i', 'invalid value "9223372036854775808i" for field "f"'],
  ['m f=-1u', 'invalid value "-1u" for field "f"'],
  ['m f=18446744073709551616u', 'invalid value "18446744073709551616u" for field "f"'],
  ['m f=1e400', 'invalid value "1e400" for field "f"'],
  ['m f=yes', 'invalid value "yes" for field "f"'],
  ['m f="abc', 'unterminated string field value'],
  ['m f="a"x', 'unexpected text after the fields'],
  ['m f=1 abc', 'invalid timestamp "abc"'],
  ['m f=1 1.5', 'invalid timestamp "1.5"'],
  ['m f=1 1 2', 'unexpected text after the timestamp'],
  ['m f=1,f=2', 'duplicate field "f"'],
  ['m,t=1,t=2 f=1', 'duplicate tag "t"'],
  ['m,f=1 f=2', '"f" is both a tag and a field'],
  ['m f=1 9223372036854775808', 'timestamp 9223372036854775808 is out of range'],
];

test('refuses malformed lines, naming the line and what is wrong', async (t) => {
  for (const [line, reason] of INVALID) {
    await t.test(line, () => {
      assert.throws(() => parseLineProtocol(`ok f=1\n${line}\nok f=2`), (err) => {
        assert.ok(err instanceof LineProtocolError);
        assert.equal(err.message, `line 2: ${reason}`);
        assert.equal(err.lineNumber, 2);
        assert.equal(err.line, line);
        return true;
      });
    });
  }
});

test('nanosecond timestamps are exact on both sides of 2^32, 9e18 and the 64-bit limits', () => {
  const times = ['0', '7', '999999999', '1000000000', '4294967295', '4294967296', '1700000000123456789',
    '8999999999999999999', '9000000000000000000', '9223372036854775807', '-1', '-4294967296', '-9223372036854775808', '+12'];
  const points = parseLineProtocol(times.map((t) => `m f=1 ${t}`).join('\n'));
  assert.deepStrictEqual(points.map((p) => p.timestamp), times.map((t) => BigInt(t)));
});

test('a timestamp that overflows only after scaling is refused', () => {
  assert.throws(() => parseLineProtocol('m f=1 9223372037', { precision: 's' }),
    { message: 'line 1: timestamp 9223372037 is out of range' });
  assert.equal(parseLineProtocol('m f=1 9223372036', { precision: 's' })[0].timestamp, 9223372036000000000n);
});

test('the line number of an error counts the lines inside string values', () => {
  assert.throws(() => parseLineProtocol('m s="a\nb\nc"\nm f=x'), { lineNumber: 4 });
});

test('an empty body or one of only comments holds no points', () => {
  assert.deepStrictEqual(parseLineProtocol(''), []);
  assert.deepStrictEqual(parseLineProtocol('\n# only a comment\n\n'), []);
});
