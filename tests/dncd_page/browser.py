"""Headless chromium driven by what a person sees: fields by their labels,
buttons by their accessible names."""
import os
import re
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

SIZES = {'phone': (390, 844), 'desktop': (1280, 900)}


class Browser:
    def __init__(self, downloads, language='en-US'):
        self.profile = tempfile.mkdtemp(prefix='dncd-page-chromium-')
        options = webdriver.ChromeOptions()
        for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu',
                         f'--user-data-dir={self.profile}', f'--lang={language}',
                         '--window-size=1280,900', '--no-first-run', '--disable-extensions'):
            options.add_argument(argument)
        options.add_experimental_option('prefs', {
            'download.default_directory': downloads, 'download.prompt_for_download': False,
            'intl.accept_languages': language})
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        self.driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        self.driver.execute_cdp_cmd('Page.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
        self.driver.implicitly_wait(0)

    def quit(self):
        self.driver.quit()

    # ---- finding things as a person would ----
    def field(self, label, within=None):
        """The control a visible <label> with this text names."""
        scope = within or self.driver
        for candidate in scope.find_elements(By.XPATH, './/label'):
            if candidate.is_displayed() and candidate.text.strip() == label:
                target = self.driver.find_element(By.ID, candidate.get_attribute('for')) \
                    if candidate.get_attribute('for') else candidate.find_element(By.XPATH, './/input')
                if target.accessible_name.strip() != label:
                    raise AssertionError(f'{label!r} labels a control named {target.accessible_name!r}')
                return target
        raise LookupError(f'no visible field labelled {label!r}')

    def buttons(self, name, within=None):
        scope = within or self.driver
        return [b for b in scope.find_elements(By.XPATH, './/button')
                if b.is_displayed() and b.accessible_name.strip() == name]

    def button(self, name, within=None):
        found = self.buttons(name, within)
        if not found:
            raise LookupError(f'no visible button named {name!r}')
        return found[0]

    def named(self, tag, name):
        """The visible element of this tag whose accessible name is `name`."""
        for element in self.driver.find_elements(By.TAG_NAME, tag):
            if element.is_displayed() and element.accessible_name.strip() == name:
                return element
        raise LookupError(f'no visible {tag} named {name!r}')

    def tab(self, name):
        tab = self.named('button', name)
        assert tab.get_attribute('role') == 'tab'
        tab.click()

    def notice(self):
        return self.driver.find_element(By.ID, 'notice').text

    def queued_job_id(self, before=''):
        """The id in the page's "Job #N queued on M." notice."""
        text = self.notice()
        found = re.search(r'#(\d+)', text)
        if not found or text == before:
            return None
        return int(found.group(1))

    # ---- what the browser said ----
    def console_errors(self):
        return [entry for entry in self.driver.get_log('browser') if entry['level'] == 'SEVERE']

    def shoot(self, folder, name, showing=None):
        """The page at phone and desktop width, with `showing` scrolled into
        view at each; ends at desktop width."""
        os.makedirs(folder, exist_ok=True)
        for size, (width, height) in SIZES.items():
            self.driver.set_window_size(width, height)
            if showing is not None:
                self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", showing)
            self.driver.execute_script('return document.body.offsetHeight')
            self.driver.save_screenshot(os.path.join(folder, f'{name}-{size}.png'))
