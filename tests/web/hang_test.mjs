// A browser that stops answering (its processes stopped, as a hung one is):
// the test's call to it fails within the call's bound, naming the engine,
// the subject, the test and the call, and closing the tab kills the browser
// with every process of it. What a hang in any subject ends with.
import assert from 'node:assert/strict';

import {pageEnd} from '../../testing/web/in_page.mjs';
import {openTab, pageTests} from '../../testing/web/page_session.mjs';
import {descendants} from '../../testing/web/process_memory.mjs';

// The bound of the call to the stopped browser, which never answers.
const kCallMs = 3000;

pageTests('hang', ({engine, session, test}) => {
  test('a browser that never answers: the call fails, naming where the test was; the browser is killed', async () => {
    const tab = await openTab(session, session.served.url);
    const processes = descendants(tab.rootPid);
    tab.callMs = kCallMs;
    let failure = null;
    try {
      for (const pid of processes) process.kill(pid, 'SIGSTOP');
      failure = await tab.read(pageEnd).then(() => null, (error) => error);
    } finally {
      // Returns once every process of the stopped browser has ended.
      await tab.close();
    }
    assert.ok(failure, 'the stopped browser answered');
    assert.equal(failure.message, `${engine} hang, "${session.test}": pageEnd in the page: no answer from the browser ` +
                                  `in ${kCallMs / 1000} s`);
  });
});
