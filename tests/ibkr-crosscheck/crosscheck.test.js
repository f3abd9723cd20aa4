// Cross-checks against @stoqey/ib, a TWS API client written independently of ours:
//  1. it connects to our TWS simulator and must decode every message the simulator sends;
//  2. the bytes our C++ client sends for a request must equal the bytes @stoqey/ib sends for the
//     same request at the same server version, except where the protocol reference lets the
//     encoders differ (listed below, each with its reason).
// Run by ctest (TWS_SIM, TWS_PROBE and TWS_SCENARIO set); scripts/npm-setup installs the package.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFile } = require('node:child_process');
const { IBApi, EventName, SecType, OrderAction, OrderType } = require('@stoqey/ib');

const root = path.resolve(__dirname, '..', '..');
const SIM = process.env.TWS_SIM || path.join(root, 'build', 'sim', 'tessaline-tws-sim');
const PROBE = process.env.TWS_PROBE || path.join(root, 'build', 'tests', 'tws_request_probe');
const SCENARIO_FILE =
  process.env.TWS_SCENARIO || path.join(root, 'sim', 'scenarios', 'tws-default.json');
const scenario = JSON.parse(fs.readFileSync(SCENARIO_FILE, 'utf8'));

function startSim(recordPath) {
  return new Promise((resolve, reject) => {
    const child = spawn(SIM, ['--scenario', SCENARIO_FILE, '--record', recordPath], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`simulator exited early (${code})`)));
  });
}

function stopSim(sim) {
  return new Promise((resolve) => {
    sim.child.removeAllListeners('exit');
    sim.child.on('exit', () => resolve());
    sim.child.kill('SIGTERM');
  });
}

function readRecord(recordPath) {
  return fs
    .readFileSync(recordPath, 'utf8')
    .split('\n')
    .filter((line) => line.length > 0)
    .map((line) => JSON.parse(line));
}

// Resolves with the result of `collect` once `done` says so; rejects after `ms`.
function waitFor(ib, setup, ms = 5000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out waiting for TWS answers')), ms);
    setup((value) => {
      clearTimeout(timer);
      resolve(value);
    }, reject);
  });
}

async function connect(port, clientId) {
  const ib = new IBApi({ host: '127.0.0.1', port });
  const decodeErrors = [];
  ib.on(EventName.error, (err, code, reqId) => {
    // Notices about the data farms are informational; anything else is a failure to note.
    if (code >= 2100 && code <= 2169) return;
    decodeErrors.push(`${code} ${reqId}: ${err && err.message}`);
  });
  const ready = waitFor(ib, (resolve) => {
    ib.once(EventName.nextValidId, (id) => resolve(id));
  });
  const accounts = waitFor(ib, (resolve) => {
    ib.once(EventName.managedAccounts, (list) => resolve(list));
  });
  ib.connect(clientId);
  const nextId = await ready;
  return { ib, nextId, accounts: await accounts, decodeErrors };
}

const stock = { symbol: 'AAPL', secType: SecType.STK, exchange: 'SMART', currency: 'USD' };

test('@stoqey/ib decodes everything the simulator sends', async () => {
  const record = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tws-x-')), 'record.jsonl');
  const sim = await startSim(record);
  const { ib, nextId, accounts, decodeErrors } = await connect(sim.port, 51);
  try {
    assert.equal(ib.serverVersion, 178);
    assert.equal(accounts, scenario.accounts.join(','));
    assert.equal(nextId, scenario.next_order_id);

    // Account summary, including the ledger rows of both currencies.
    const tags = 'AccountType,NetLiquidation,TotalCashValue,$LEDGER:ALL';
    const rows = await waitFor(ib, (resolve) => {
      const got = [];
      ib.on(EventName.accountSummary, (reqId, account, tag, value, currency) => {
        if (reqId === 7) got.push({ account, tag, value, currency });
      });
      ib.on(EventName.accountSummaryEnd, (reqId) => reqId === 7 && resolve(got));
      ib.reqAccountSummary(7, 'All', tags);
    });
    const wanted = scenario.summary.filter((r) =>
      r.ledger ? true : ['AccountType', 'NetLiquidation', 'TotalCashValue'].includes(r.tag));
    assert.deepEqual(
      rows,
      wanted.map((r) => ({ account: r.account, tag: r.tag, value: r.value, currency: r.currency })));
    ib.cancelAccountSummary(7);

    // Positions.
    const positions = await waitFor(ib, (resolve) => {
      const got = [];
      ib.on(EventName.position, (account, contract, pos, avgCost) =>
        got.push({ account, conId: contract.conId, symbol: contract.symbol, pos, avgCost }));
      ib.once(EventName.positionEnd, () => resolve(got));
      ib.reqPositions();
    });
    assert.deepEqual(
      positions,
      scenario.positions.map((p) => ({
        account: p.account, conId: p.con_id, symbol: p.symbol, pos: Number(p.position),
        avgCost: p.avg_cost,
      })));

    // Profit and loss: the unset realized value arrives as "unset".
    const pnl = await waitFor(ib, (resolve) => {
      const got = [];
      ib.on(EventName.pnl, (reqId, daily, unrealized, realized) => {
        got.push({ reqId, daily, unrealized, realized });
        if (got.length === scenario.pnl.length) resolve(got);
      });
      ib.reqPnL(9, 'DU1234567', '');
    });
    assert.deepEqual(pnl, scenario.pnl.map((p) => ({
      reqId: 9, daily: p.daily, unrealized: p.unrealized,
      realized: p.realized === null ? undefined : p.realized,
    })));

    // Open orders and their statuses (one status comes before its open order).
    const orders = await waitFor(ib, (resolve) => {
      const got = { open: [], status: [] };
      ib.on(EventName.openOrder, (orderId, contract, order, state) => got.open.push({
        orderId, symbol: contract.symbol, conId: contract.conId, action: order.action,
        quantity: order.totalQuantity, type: order.orderType, lmtPrice: order.lmtPrice,
        tif: order.tif, account: order.account, state: state.status,
      }));
      ib.on(EventName.orderStatus, (orderId, status, filled, remaining, avgFillPrice) =>
        got.status.push({ orderId, status, filled, remaining, avgFillPrice }));
      ib.once(EventName.openOrderEnd, () => resolve(got));
      ib.reqAllOpenOrders();
    });
    assert.deepEqual(orders.open, scenario.open_orders.map((o) => ({
      orderId: o.order_id, symbol: o.symbol, conId: o.con_id, action: o.action,
      quantity: Number(o.quantity), type: o.order_type,
      lmtPrice: o.limit_price === undefined ? 0 : o.limit_price, tif: o.tif, account: o.account,
      state: o.state,
    })));
    assert.deepEqual(orders.status, scenario.open_orders.map((o) => ({
      orderId: o.order_id, status: o.status.status, filled: Number(o.status.filled),
      remaining: Number(o.status.remaining), avgFillPrice: o.status.avg_fill_price,
    })));

    // Symbol samples.
    const samples = await waitFor(ib, (resolve) => {
      ib.on(EventName.symbolSamples, (reqId, list) => reqId === 11 && resolve(list));
      ib.reqMatchingSymbols(11, 'AP');
    });
    // The simulator matches a symbol prefix or a part of the description.
    const expected = scenario.symbols.filter(
      (s) => s.symbol.startsWith('AP') || (s.description || '').toUpperCase().includes('AP'));
    assert.deepEqual(samples.map((d) => ({
      conId: d.contract.conId, symbol: d.contract.symbol, secType: d.contract.secType,
      primaryExch: d.contract.primaryExch, currency: d.contract.currency,
      derivativeSecTypes: d.derivativeSecTypes || [], description: d.contract.description,
    })), expected.map((s) => ({
      conId: s.con_id, symbol: s.symbol, secType: 'STK', primaryExch: s.primary_exchange,
      currency: s.currency || 'USD', derivativeSecTypes: s.derivative_sec_types || [],
      description: s.description,
    })));

    // Contract details.
    const details = await waitFor(ib, (resolve) => {
      const got = [];
      ib.on(EventName.contractDetails, (reqId, d) => reqId === 13 && got.push(d));
      ib.on(EventName.contractDetailsEnd, (reqId) => reqId === 13 && resolve(got));
      ib.reqContractDetails(13, stock);
    });
    assert.equal(details.length, 1);
    const aapl = scenario.contracts[0];
    const d = details[0];
    assert.equal(d.contract.conId, aapl.con_id);
    assert.equal(d.contract.symbol, 'AAPL');
    assert.equal(d.contract.primaryExch, aapl.primary_exchange);
    assert.equal(d.longName, aapl.long_name);
    assert.equal(d.minTick, aapl.min_tick);
    assert.equal(d.tradingHours, aapl.trading_hours);
    assert.equal(d.liquidHours, aapl.liquid_hours);
    assert.equal(d.industry, aapl.industry);
    assert.equal(d.stockType, 'COMMON');

    // Market data: the type, the tick parameters and the live bid, ask and last.
    const quote = scenario.quotes[0];
    const ticks = await waitFor(ib, (resolve) => {
      const got = { prices: {}, sizes: {} };
      ib.on(EventName.marketDataType, (reqId, type) => reqId === 21 && (got.type = type));
      ib.on(EventName.tickReqParams, (reqId, minTick, bbo) => reqId === 21 && (got.bbo = bbo));
      ib.on(EventName.tickSize, (reqId, field, value) => reqId === 21 && (got.sizes[field] = value));
      ib.on(EventName.tickPrice, (reqId, field, value) => {
        if (reqId !== 21) return;
        got.prices[field] = value;
        if (Object.keys(got.prices).length === 3) resolve(got);
      });
      ib.reqMarketDataType(1);
      ib.reqMktData(21, { conId: quote.con_id, exchange: 'SMART' }, '', false, false);
    });
    ib.cancelMktData(21);
    assert.equal(ticks.type, 1);
    assert.equal(ticks.bbo, '9c0001');
    assert.deepEqual(ticks.prices, { 1: quote.bid, 2: quote.ask, 4: quote.last });
    assert.equal(ticks.sizes[0], Number(quote.bid_size));

    assert.deepEqual(decodeErrors, []);
  } finally {
    ib.disconnect();
    await stopSim(sim);
  }
});

// Fields where the two encoders may legitimately differ. The protocol reference lists the
// differences of default values between encoders and says TWS accepts all of them:
// @stoqey/ib sends "" for most unset non-string fields (booleans, counts, exemptCode) where we
// send the vendor client's values ("0", "-1").
function documentedDefault(ours, theirs) {
  return theirs === '' && (ours === '0' || ours === '-1');
}

// CANCEL_MKT_DATA's version field: the vendor's client sends 2 (as we do), @stoqey/ib 1; TWS
// takes both.
function documentedVersion(name, d) {
  return name === 'cancel market data' && d.i === 1 && d.ours === '2' && d.theirs === '1';
}

test('our requests carry the same bytes as @stoqey/ib sends', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tws-x-'));
  const record = path.join(dir, 'record.jsonl');
  const sim = await startSim(record);
  try {
    // Our client first (connection 1), then @stoqey/ib with the same ids (connection 2).
    await new Promise((resolve, reject) => execFile(PROBE, [`127.0.0.1:${sim.port}`],
      (error, stdout, stderr) => (error ? reject(new Error(`${stdout}${stderr}`)) : resolve())));
    const ours = readRecord(record).filter((r) => r.connection === 1);
    const byId = (id) => ours.filter((r) => r.msg_id === id);
    const [mkt, lmt] = byId(3);
    const [cancel] = byId(4);
    const [summary] = byId(62);
    const [contract] = byId(9);
    const [dataType] = byId(59);
    const [dataById, dataBySymbol] = byId(1);
    const [cancelData] = byId(2);
    assert.ok(mkt && lmt && cancel && summary && contract && dataType && dataById &&
      dataBySymbol && cancelData, 'the probe sent every request');

    const { ib } = await connect(sim.port, 52);
    try {
      const order = (action, qty, type, tif, price) => ({
        action, totalQuantity: qty, orderType: type, tif, account: 'DU1234567', transmit: true,
        ...(price === undefined ? {} : { lmtPrice: price }),
      });
      ib.placeOrder(Number(mkt.fields[1]), stock, order(OrderAction.BUY, 100, OrderType.MKT, 'DAY'));
      ib.placeOrder(Number(lmt.fields[1]), stock,
        order(OrderAction.SELL, 10, OrderType.LMT, 'GTC', 187.25));
      ib.cancelOrder(Number(cancel.fields[2]), '');
      ib.reqAccountSummary(Number(summary.fields[2]), summary.fields[3], summary.fields[4]);
      ib.reqMarketDataType(Number(dataType.fields[2]));
      ib.reqMktData(Number(dataById.fields[2]), { conId: 265598, exchange: 'SMART' }, '', false,
        false);
      ib.cancelMktData(Number(cancelData.fields[2]));
      ib.reqMktData(Number(dataBySymbol.fields[2]), stock, '', false, false);
      ib.reqContractDetails(Number(contract.fields[2]), stock);
      // The requests are written in order; the contract details answer proves all arrived.
      await waitFor(ib, (resolve) => {
        ib.on(EventName.contractDetailsEnd, () => resolve());
      });
    } finally {
      ib.disconnect();
    }
    const theirs = readRecord(record).filter((r) => r.connection === 2);
    const theirsById = (id) => theirs.filter((r) => r.msg_id === id);
    const pairs = [
      ['place order MKT', mkt, theirsById(3)[0]],
      ['place order LMT', lmt, theirsById(3)[1]],
      ['cancel order', cancel, theirsById(4)[0]],
      ['account summary', summary, theirsById(62)[0]],
      ['contract details', contract, theirsById(9)[0]],
      ['market data type', dataType, theirsById(59)[0]],
      ['market data by contract id', dataById, theirsById(1)[0]],
      ['market data by symbol', dataBySymbol, theirsById(1)[1]],
      ['cancel market data', cancelData, theirsById(2)[0]],
    ];
    const report = [];
    for (const [name, a, b] of pairs) {
      assert.ok(b, `@stoqey/ib sent no ${name}`);
      assert.equal(a.fields.length, b.fields.length, `${name}: field count`);
      const differences = [];
      a.fields.forEach((value, i) => {
        if (value !== b.fields[i]) differences.push({ i, ours: value, theirs: b.fields[i] });
      });
      const unexplained = differences.filter(
        (d) => !documentedDefault(d.ours, d.theirs) && !documentedVersion(name, d));
      assert.deepEqual(unexplained, [], `${name}: fields that differ`);
      if (differences.length === 0) assert.equal(a.payload_hex, b.payload_hex, name);
      report.push(`${name}: ${a.fields.length} fields, ${differences.length === 0 ? 'identical bytes'
        : `differs only where documented, at ${differences.map((d) => `#${d.i}`).join(',')}`}`);
    }
    console.log(report.join('\n'));
  } finally {
    await stopSim(sim);
  }
});
