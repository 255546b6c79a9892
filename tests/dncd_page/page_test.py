"""The shop's page in a real headless chromium against a real dncd with
ncsim controllers. One browser session serves the cases, in order, as one
person at one tablet would use it.

    /usr/bin/python3 page_test.py --dncd PATH --ncsim PATH [--shots DIR]
"""
import argparse
import base64
import hashlib
import os
import re
import sys
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import harness
from browser import Browser
from harness import wait_for

ARGS = None
CR_LF = b'\r\n'

# A program with two tool changes, cutter moves between them.
RESTART_PROGRAM = CR_LF.join([
    b'%', b'O0100', b'G21 G17 G90 G54', b'G40 G49 G80', b'T1 M06', b'G43 H1', b'S8000 M03', b'M08',
    b'G00 X0. Y0.', b'G00 Z5.', b'G01 Z-2. F100.', b'G01 X50. F800', b'G01 Y10.', b'G01 X0.', b'G01 Y20.',
    b'G00 Z5.', b'T2 M06', b'G43 H2', b'S6000 M03', b'G00 X10. Y10.', b'G01 Z-1. F100.', b'G01 X40. F600',
    b'G01 Y30.', b'G00 Z5.', b'M09', b'M30', b'%']) + CR_LF
# Long enough to watch: about 110 KiB through a controller machining 2 KiB/s.
LONG_PROGRAM = b'%\r\nO0200\r\n' + b''.join(b'N%d G01 X%d.%03d Y-%d. F1200\r\n' % (i, i % 400, i % 1000, i % 300)
                                           for i in range(1, 3600)) + b'M30\r\n%\r\n'


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = harness.scratch()
        cls.downloads = os.path.join(cls.tmp, 'downloads')
        os.makedirs(cls.downloads)
        cls.roots = {}
        cls.controllers = {}
        for name, extra in (('M1', ['--capture', os.path.join(cls.tmp, 'M1.capture')]), ('M2', []),
                            ('M3', ['--rate', '2048'])):
            root = os.path.join(cls.tmp, f'root-{name}')
            harness.sample_tree(root)
            cls.roots[name] = root
            cls.controllers[name] = harness.Controller(ARGS.ncsim, root, extra)
        cls.service = harness.Service(ARGS.dncd, os.path.join(cls.tmp, 'data'), ['--poll', '1'])
        for name, controller in cls.controllers.items():
            cls.service.add_udp_machine(name, controller)
        cls.browser = Browser(cls.downloads)
        cls.driver = cls.browser.driver
        cls.allowed_errors = []

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.service.stop()
        for controller in cls.controllers.values():
            controller.stop()
        harness.remove(cls.tmp)

    def tearDown(self):
        errors = [e for e in self.browser.console_errors()
                  if not any(re.search(allowed, e['message']) for allowed in self.allowed_errors)]
        self.allowed_errors.clear()
        self.assertEqual(errors, [], 'the browser console reported errors')

    def shoot(self, name, showing=None):
        if ARGS.shots:
            self.browser.shoot(ARGS.shots, name, showing)

    def write(self, name, content):
        path = os.path.join(self.tmp, name)
        with open(path, 'wb') as f:
            f.write(content)
        return path

    def job(self, job_id):
        return self.service.request('GET', f'/api/jobs/{job_id}')

    def job_item(self, job_id):
        return self.browser.named('li', f'#{job_id}')

    def job_state_shown(self, job_id):
        return self.job_item(job_id).find_element(By.CLASS_NAME, 'job-state').text

    def card(self, machine):
        return self.browser.named('li', machine)

    def submit_and_wait_id(self, button):
        before = self.browser.notice()
        button.click()
        return wait_for('the page to say the job is queued', lambda: self.browser.queued_job_id(before))

    # ---- the cases, in the order a person meets them ----
    def test_01_wrong_token_is_refused(self):
        self.driver.get(self.service.url + '/')
        token = self.browser.field('Token')
        token.send_keys('0' * 64)
        self.browser.button('Sign in').click()
        wait_for('the refusal', lambda: 'refused' in self.driver.find_element(By.ID, 'signin-error').text)
        self.assertTrue(self.browser.field('Token').is_displayed())
        self.assertIsNone(self.driver.execute_script("return sessionStorage.getItem('dncd.token')"))
        self.shoot('wrong-token')
        # The browser itself logs the refused request; the page logs nothing.
        self.allowed_errors.append(r'/api/machines - Failed to load resource: .* 401')

    def test_02_sign_in_shows_the_machines(self):
        token = self.browser.field('Token')
        token.clear()
        token.send_keys(self.service.token, Keys.ENTER)  # the keyboard's way
        for name in self.controllers:
            wait_for(f'the card of {name}', lambda: self.card(name))
        wait_for('every machine online', lambda: all(
            self.card(n).find_element(By.CLASS_NAME, 'online-state').text == 'online' for n in self.controllers))
        self.assertEqual(self.driver.execute_script("return sessionStorage.getItem('dncd.token')"), self.service.token)
        self.assertEqual(self.driver.execute_script('return document.cookie'), '')
        self.assertIn(f'udp:127.0.0.1:{self.controllers["M1"].port}', self.card('M1').text)
        self.shoot('machines')

    def test_03_card_goes_offline_and_online_with_its_controller(self):
        state = lambda: self.card('M2').find_element(By.CLASS_NAME, 'online-state').text
        self.controllers['M2'].stop()
        wait_for('M2 offline on its card', lambda: state() == 'offline', timeout=40)
        self.assertIn('since', self.card('M2').text)
        self.assertEqual(self.card('M1').find_element(By.CLASS_NAME, 'online-state').text, 'online')
        self.shoot('machine-offline', self.card('M2'))
        self.controllers['M2'].start()
        wait_for('M2 online again on its card', lambda: state() == 'online', timeout=40)

    def test_04_send_from_the_file_input_ends_done_with_its_sha256(self):
        program = b'%\r\nO0009 (SENT FROM THE PAGE)\r\n' + b'G01 X1. Y2. F300\r\n' * 90 + b'M30\r\n%\r\n'
        path = self.write('O0009.NC', program)
        self.browser.tab('Jobs')
        form = self.driver.find_element(By.ID, 'send-form')
        Select(self.browser.field('Machine', form)).select_by_visible_text('M1')
        self.browser.field('Program file', form).send_keys(path)
        remote = self.browser.field('Remote path', form)
        self.assertEqual(remote.get_attribute('value'), '\\PRG\\O0009.NC')
        self.assertTrue(self.browser.field('Verify after upload', form).is_selected())
        job_id = self.submit_and_wait_id(self.browser.button('Send', form))
        wait_for('the send to end done', lambda: self.job_state_shown(job_id) == 'done', timeout=60)
        item = self.job_item(job_id)
        digest = hashlib.sha256(program).hexdigest()
        self.assertEqual(item.find_element(By.CLASS_NAME, 'sha').text, digest)
        self.assertIn('matches the file sent', item.text)
        with open(os.path.join(self.roots['M1'], 'PRG', 'O0009.NC'), 'rb') as f:
            self.assertEqual(f.read(), program)
        self.assertTrue(self.job(job_id)['verify'])
        self.shoot('send-done', item)

    def test_04b_a_file_dropped_on_the_form_is_sent(self):
        program = '%\r\nO0010 (DROPPED)\r\nG00 X0. Y0.\r\nM30\r\n%\r\n'
        form = self.driver.find_element(By.ID, 'send-form')
        self.driver.execute_script("""
            const data = new DataTransfer();
            data.items.add(new File([arguments[1]], 'O0010.NC'));
            arguments[0].dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
        """, self.driver.find_element(By.ID, 'send-drop'), program)
        self.assertEqual(self.browser.field('Remote path', form).get_attribute('value'), '\\PRG\\O0010.NC')
        job_id = self.submit_and_wait_id(self.browser.button('Send', form))
        wait_for('the send to end done', lambda: self.job_state_shown(job_id) == 'done', timeout=60)
        with open(os.path.join(self.roots['M1'], 'PRG', 'O0010.NC'), 'rb') as f:
            self.assertEqual(f.read(), program.encode())

    def test_05_fetch_downloads_the_exact_bytes(self):
        form = self.driver.find_element(By.ID, 'fetch-form')
        Select(self.browser.field('Machine', form)).select_by_visible_text('M1')
        remote = self.browser.field('Remote path', form)
        remote.clear()
        remote.send_keys('\\PRG\\O0002.CNC')
        job_id = self.submit_and_wait_id(self.browser.button('Fetch', form))
        saved = os.path.join(self.downloads, 'O0002.CNC')
        wait_for('the download', lambda: os.path.exists(saved) and not os.path.exists(saved + '.crdownload'),
                 timeout=60)
        with open(os.path.join(self.roots['M1'], 'PRG', 'O0002.CNC'), 'rb') as f:
            expected = f.read()
        wait_for('the whole file on disk', lambda: os.path.getsize(saved) == len(expected))
        with open(saved, 'rb') as f:
            self.assertEqual(f.read(), expected)
        self.assertEqual(self.job_state_shown(job_id), 'done')
        self.assertTrue(self.browser.buttons('Download', self.job_item(job_id)))

    def test_06_dnc_restart_sends_exactly_the_preamble_shown(self):
        path = self.write('O0100.NC', RESTART_PROGRAM)
        form = self.driver.find_element(By.ID, 'dnc-form')
        Select(self.browser.field('Machine', form)).select_by_visible_text('M1')
        self.browser.field('Program file', form).send_keys(path)
        Select(self.browser.field('Restart from', form)).select_by_visible_text('Tool change')
        self.browser.field('Number', form).send_keys('2')
        refusal = self.driver.find_element(By.ID, 'dnc-refusal')
        preamble = wait_for('the computed preamble', lambda: not refusal.text and self.browser.field(
            'Preamble as sent (edit it to give the whole preamble yourself)', form))
        self.assertTrue(preamble.get_attribute('value'))
        first = self.browser.field('First lines to be sent', form)
        wait_for('the first lines', lambda: first.get_attribute('value'))
        computed = preamble.get_attribute('value')
        self.assertIn(computed.split('\n')[0], first.get_attribute('value').split('\n'))
        # The operator adds a line of their own: the first lines follow it.
        preamble.click()
        preamble.send_keys(Keys.CONTROL, Keys.END)
        preamble.send_keys('(RESTART CHECKED)')
        wait_for('the first lines with the edit', lambda: '(RESTART CHECKED)' in first.get_attribute('value'))
        shown_preamble = preamble.get_attribute('value')
        shown_first = first.get_attribute('value').split('\n')
        self.assertTrue(self.browser.field('Restored state', form).get_attribute('value'))
        self.shoot('dnc-restart-plan', preamble)
        start = self.browser.button('Start', form)
        self.assertTrue(start.is_enabled())
        job_id = self.submit_and_wait_id(start)
        wait_for('the restart to end done', lambda: self.job_state_shown(job_id) == 'done', timeout=60)
        job = self.job(job_id)
        self.assertEqual(job['restart'], {'from_tool': 2})
        self.assertIn('(RESTART CHECKED)', shown_first)
        sent = self.service.request('GET', f'/api/jobs/{job_id}/content', raw=True)
        sent_lines = sent.decode('latin-1').replace('\r\n', '\n').replace('\r', '\n').split('\n')
        self.assertEqual(sent_lines[:len(shown_first)], shown_first, 'the stream begins as the page showed it')
        self.assertIn(shown_preamble.replace('\r\n', '\n').strip('\n'), '\n'.join(sent_lines))
        # What the controller took is what the service says it sent.
        with open(os.path.join(self.tmp, 'M1.capture'), 'rb') as f:
            captured = f.read()
        self.assertEqual(captured[1:], sent[1:])  # the first byte, '%', goes as CR on the line
        self.assertTrue(sent.endswith(RESTART_PROGRAM[RESTART_PROGRAM.index(b'T2 M06'):]))

    def test_07_progress_moves_survives_a_reload_and_cancel_ends_the_run(self):
        path = self.write('O0200.NC', LONG_PROGRAM)
        form = self.driver.find_element(By.ID, 'dnc-form')
        Select(self.browser.field('Restart from', form)).select_by_visible_text('The whole program')
        Select(self.browser.field('Machine', form)).select_by_visible_text('M3')
        self.browser.field('Program file', form).send_keys(path)
        wait_for('the first lines of the program', lambda: self.browser.field('First lines to be sent', form)
                 .get_attribute('value').startswith('%\nO0200'))
        job_id = self.submit_and_wait_id(self.browser.button('Start', form))
        bar = lambda: self.job_item(job_id).find_element(By.TAG_NAME, 'progress')
        value = lambda: float(bar().get_attribute('value') or 0)
        wait_for('the run to start', lambda: self.job_state_shown(job_id) == 'running', timeout=30)
        first = wait_for('some progress', lambda: value() > 0 and value())
        wait_for('more progress without a reload', lambda: value() > first, timeout=30)
        self.assertEqual(bar().accessible_name, f'Progress of #{job_id}')
        self.browser.tab('Machines')
        card = self.card('M3')
        wait_for('the running job on its card', lambda: f'#{job_id}' in card.text)
        self.assertRegex(card.text, r'/s')  # the rate
        self.shoot('dnc-running', card)

        self.driver.refresh()
        wait_for('the card after the reload', lambda: f'#{job_id}' in self.card('M3').text)
        self.assertIn('Running', self.card('M3').text)
        self.browser.tab('Jobs')
        wait_for('the job still running after the reload', lambda: self.job_state_shown(job_id) == 'running')
        self.assertEqual(self.job(job_id)['state'], 'running')
        self.shoot('after-reload', self.job_item(job_id))

        self.browser.button('Cancel', self.job_item(job_id)).click()
        wait_for('the run to end cancelled', lambda: self.job_state_shown(job_id) == 'cancelled', timeout=30)
        self.assertEqual(self.job(job_id)['state'], 'cancelled')
        self.assertFalse(self.browser.buttons('Cancel', self.job_item(job_id)))
        # It shows where it stopped, not a full bar.
        self.assertLess(value(), float(bar().get_attribute('max')))
        self.shoot('cancelled', self.job_item(job_id))

    def test_08_history_and_the_other_language(self):
        self.browser.tab('History')
        Select(self.browser.field('Machine')).select_by_visible_text('M3')
        Select(self.browser.field('State')).select_by_visible_text('cancelled')
        rows = lambda: self.driver.find_elements(By.CSS_SELECTOR, '#history tbody tr')
        wait_for('the cancelled run in the history', lambda: len(rows()) == 1 and 'cancelled' in rows()[0].text)
        self.shoot('history')
        self.browser.button('中文').click()
        wait_for('the Chinese words', lambda: self.browser.buttons('机床'))
        self.assertEqual(self.driver.find_element(By.TAG_NAME, 'html').get_attribute('lang'), 'zh-CN')
        self.browser.tab('机床')
        self.shoot('machines-zh')
        self.browser.button('English').click()
        wait_for('the English words again', lambda: self.browser.buttons('Machines'))

    def test_09_storage_browser_refuses_the_system_file_and_deletes_a_program(self):
        self.browser.tab('Storage')
        Select(self.browser.field('Machine')).select_by_visible_text('M1')
        self.browser.button('ReadNCDeviceDir').click()
        wait_for('the root listing', lambda: self.browser.buttons('Open folder QVT'))
        self.browser.button('Open folder QVT').click()
        wait_for('the QVT listing', lambda: self.browser.buttons('Delete QVTROM.BIN'))
        self.assertEqual(self.driver.find_element(By.ID, 'storage-path').text, '\\QVT\\')
        self.browser.button('Delete QVTROM.BIN').click()
        dialog = self.driver.find_element(By.ID, 'ask')
        wait_for('the question', dialog.is_displayed)
        self.assertIn('M1', dialog.text)
        self.assertIn('\\QVT\\QVTROM.BIN', dialog.text)
        self.browser.button('OK', dialog).click()
        wait_for('the refusal', lambda: '该文件为系统文件不能删除!!!' in dialog.text)
        self.shoot('refused-system-file', dialog)
        self.browser.button('OK', dialog).click()
        self.assertTrue(os.path.exists(os.path.join(self.roots['M1'], 'QVT', 'QVTROM.BIN')))
        self.assertFalse([j for j in self.service.request('GET', '/api/jobs?machine=M1')
                          if j['kind'] == 'delete'], 'nothing was sent')

        self.browser.button('ReturnNCUpDir').click()
        wait_for('the root again', lambda: self.browser.buttons('Open folder PRG'))
        self.browser.button('Open folder PRG').click()
        wait_for('the PRG listing', lambda: self.browser.buttons('Delete O0009.NC'))
        self.browser.button('Delete O0009.NC').click()
        wait_for('the question', dialog.is_displayed)
        self.assertIn('\\PRG\\O0009.NC', dialog.text)
        self.browser.button('OK', dialog).click()
        wait_for('the listing without O0009.NC', lambda: not self.browser.buttons('Delete O0009.NC')
                 and self.browser.buttons('Delete O0002.CNC'), timeout=30)
        self.assertFalse(os.path.exists(os.path.join(self.roots['M1'], 'PRG', 'O0009.NC')))
        self.shoot('storage')

    def test_10_backups_show_what_changed_since_the_one_before(self):
        self.browser.tab('Backups')
        Select(self.browser.field('Machine')).select_by_visible_text('M2')
        entries = lambda: self.driver.find_elements(By.CSS_SELECTOR, '#backups > li')
        self.browser.button('Back up now').click()
        wait_for('the first backup', lambda: len(entries()) == 1, timeout=60)
        self.assertIn('First backup of this machine', entries()[0].text)
        # Backup folders are named to the second: a second backup within the
        # same second would land in the first one's folder (left to dncd).
        first = int(time.time())
        wait_for('the next second', lambda: int(time.time()) > first)
        with open(os.path.join(self.roots['M2'], 'PRG', 'O0003.NC'), 'wb') as f:
            f.write(b'%\r\nO0003\r\nM30\r\n%\r\n')
        self.browser.button('Back up now').click()
        wait_for('the second backup', lambda: len(entries()) == 2, timeout=60)
        newest = entries()[0]
        self.assertIn('Added (1)', newest.text)
        self.assertIn('\\PRG\\O0003.NC', newest.text)
        when = newest.find_element(By.TAG_NAME, 'h3').text
        self.browser.button(f'Diff report {when}', newest).click()
        report = self.driver.find_element(By.ID, 'view-text')
        wait_for('the diff report', lambda: 'O0003.NC' in report.text)
        self.shoot('backup-diff', report)
        self.browser.button('Close', report).click()
        self.shoot('backups')

    def test_11_the_live_stream_comes_back_after_the_service_restarts(self):
        self.browser.tab('Machines')
        link = self.driver.find_element(By.ID, 'link-state')
        self.assertEqual(link.text, 'Live')
        port = self.service.port
        self.service.stop()
        wait_for('the page to see the stream drop', lambda: 'reconnecting' in link.text, timeout=20)
        self.shoot('reconnecting')
        type(self).service = harness.Service(ARGS.dncd, os.path.join(self.tmp, 'data'), ['--poll', '1'], port=port)
        wait_for('the stream back', lambda: link.text == 'Live', timeout=30)
        # A change after the restart reaches the card through the new stream.
        state = lambda: self.card('M1').find_element(By.CLASS_NAME, 'online-state').text
        self.controllers['M1'].stop()
        wait_for('M1 offline on its card', lambda: state() == 'offline', timeout=40)
        self.controllers['M1'].start()
        wait_for('M1 online again on its card', lambda: state() == 'online', timeout=40)
        # The browser logs the requests the stopping or stopped service did
        # not take (a stopping service refuses new streams with 503).
        self.allowed_errors.append(r'/api/(events|jobs\S*) - Failed to load resource: (net::ERR_|.* 503)')

    def test_12_every_control_has_a_name_and_the_tabs_follow_the_arrow_keys(self):
        tabs = ['Machines', 'Jobs', 'History', 'Storage', 'Backups']
        self.browser.tab('Machines')
        for name in tabs:
            current = self.driver.switch_to.active_element
            self.assertEqual((current.accessible_name, current.get_attribute('aria-selected')), (name, 'true'))
            unnamed = [f"{c.tag_name}#{c.get_attribute('id')}" for c in self.driver.find_elements(
                By.CSS_SELECTOR, 'button, input, select, textarea, progress') if c.is_displayed() and not c.accessible_name]
            self.assertEqual(unnamed, [], f'controls without a name on {name}')
            current.send_keys(Keys.ARROW_RIGHT)

    def test_13_a_token_the_service_no_longer_takes_returns_to_sign_in(self):
        self.browser.tab('Machines')
        port = self.service.port
        data = os.path.join(self.tmp, 'data')
        self.service.stop()
        with open(os.path.join(data, 'token'), 'w') as f:
            f.write('ab' * 32)
        type(self).service = harness.Service(ARGS.dncd, data, ['--poll', '1'], port=port)
        self.assertEqual(self.service.token, 'ab' * 32)
        wait_for('the sign-in again', lambda: self.browser.field('Token').is_displayed(), timeout=30)
        self.assertIn('no longer accepts the token', self.driver.find_element(By.ID, 'signin-error').text)
        self.assertIsNone(self.driver.execute_script("return sessionStorage.getItem('dncd.token')"))
        self.browser.field('Token').send_keys(self.service.token, Keys.ENTER)
        wait_for('the cards again', lambda: self.card('M1'))
        self.allowed_errors.append(r'/api/(events|jobs\S*) - Failed to load resource: (net::ERR_|.* 401|.* 503)')


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--dncd', required=True)
    parser.add_argument('--ncsim', required=True)
    parser.add_argument('--shots', default=os.environ.get('DNCD_PAGE_SHOTS', ''))
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], '-v', *rest], failfast=True)


if __name__ == '__main__':
    main()
